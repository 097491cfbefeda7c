// orv-modem: the modem stand-in as a program of its own, in real time, on a
// serial device, on a pty pair it creates, or on a TCP connection it
// accepts. It prints its record of the download when the downloader lets go
// of the line and exits 0 when that download ended the way its options
// ordered.
//
//   orv-modem (--pty | --tty PATH | --listen HOST:PORT) [--options TEXT]
//             [--trace FILE] [--rate BITS] [--verify-loader FILE]
//             [--verify-code FILE] [--timeout SECONDS] [--quiet-exit SECONDS]
//
// --pty       creates a pty pair; the first line on standard output is the
//             path the downloader opens (ORV_COMn=PATH). The stand-in hears
//             each byte at the bit rate the downloader set on the line and
//             sends at its own; where they differ the byte is garbled as the
//             receiving UART would sample it.
// --tty PATH  a serial device; it is set to the rate the stand-in listens at
//             (--rate while it waits for the entry sequence) and put back.
// --listen    accepts one TCP connection; the first line on standard output
//             is the address to connect to (tcp:HOST:PORT; port 0 picks one).
//             Bytes carry no rate: they are heard at the listening rate.
// --options   the stand-in's option text (see modem/options.h).
// --trace     the line trace from the modem's side, the same form as orv's.
// --rate      the downloader's rate where the line cannot tell it (57600):
//             on TCP give the rate of orv's /B.
// --verify-*  the image file the flash must hold after that pass's verdict;
//             a difference is a download that did not end as ordered.
// --timeout   gives up after this long (600 s); --quiet-exit ends after this
//             long without a byte once something was heard (--tty: 30 s).
//
// Exit codes: 0 the download ended as the options ordered; 1 it did not;
// 2 unreadable options or command line; 3 the line could not be opened.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "modem/options.h"
#include "modem/standin.h"
#include "line/frame.h"
#include "line/tty_speed.h"
#include "line/trace.h"
#include "protocol/modem_protocol.h"

namespace {

constexpr int EXIT_AS_ORDERED = 0;
constexpr int EXIT_NOT_AS_ORDERED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_LINE = 3;
constexpr const char* LINE_NAME = "MODEM";
constexpr uint64_t MS = 1000000ull;

volatile sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

enum class Mode { None, Pty, Tty, Listen };

struct Args {
    Mode mode = Mode::None;
    std::string path;          // --tty
    std::string listen;        // --listen
    std::string options;
    std::string trace;
    std::string verify[2];
    uint32_t rate = 57600;
    uint32_t timeout_s = 600;
    int quiet_exit_s = -1;     // -1: the mode's default
};

const char* USAGE =
    "usage: orv-modem (--pty | --tty PATH | --listen HOST:PORT) [--options TEXT]\n"
    "                 [--trace FILE] [--rate BITS] [--verify-loader FILE] [--verify-code FILE]\n"
    "                 [--timeout SECONDS] [--quiet-exit SECONDS]\n";

bool parse_number(const std::string& s, uint32_t& out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    out = (uint32_t)std::strtoul(s.c_str(), nullptr, 10);
    return true;
}

bool parse_args(int argc, char** argv, Args& a, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) {
                error = k + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        auto number = [&](uint32_t& n) {
            std::string v;
            if (!value(v)) return false;
            if (!parse_number(v, n)) {
                error = k + " takes a whole number, not \"" + v + "\"";
                return false;
            }
            return true;
        };
        uint32_t n = 0;
        if (k == "--pty") a.mode = Mode::Pty;
        else if (k == "--tty") { if (!value(a.path)) return false; a.mode = Mode::Tty; }
        else if (k == "--listen") { if (!value(a.listen)) return false; a.mode = Mode::Listen; }
        else if (k == "--options") { if (!value(a.options)) return false; }
        else if (k == "--trace") { if (!value(a.trace)) return false; }
        else if (k == "--verify-loader") { if (!value(a.verify[0])) return false; }
        else if (k == "--verify-code") { if (!value(a.verify[1])) return false; }
        else if (k == "--rate") { if (!number(a.rate)) return false; if (a.rate < 50 || a.rate > 4000000) { error = "--rate out of range"; return false; } }
        else if (k == "--timeout") { if (!number(a.timeout_s)) return false; }
        else if (k == "--quiet-exit") { if (!number(n)) return false; a.quiet_exit_s = (int)n; }
        else if (k == "--help" || k == "-h") { error = ""; return false; }
        else { error = "unknown argument " + k; return false; }
    }
    if (a.mode == Mode::None) {
        error = "say where the line is: --pty, --tty PATH or --listen HOST:PORT";
        return false;
    }
    return true;
}

uint64_t mono_ns() {
    static timespec base{};
    static bool have = false;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (!have) { base = t; have = true; }
    return (uint64_t)(t.tv_sec - base.tv_sec) * 1000000000ull + (uint64_t)t.tv_nsec - (uint64_t)base.tv_nsec;
}

// ------------------------------------------------------------------ rates

void sample_with_frames(uint8_t byte, uint32_t tx_rate, const sim::Framing& tx, uint32_t rx_rate,
                        std::vector<std::pair<uint8_t, uint64_t>>& out) {
    out.clear();
    for (const sim::SampledChar& c : sim::sample_character(byte, tx_rate, tx, rx_rate, modem::modem_framing()))
        out.emplace_back(c.byte, c.end_offset_ns);
}

// ------------------------------------------------------------------ lines

struct Line {
    Mode mode = Mode::None;
    int fd = -1;          // where bytes move (pty master, device, connection)
    int listen_fd = -1;
    std::string shown;    // first line of standard output: where the downloader goes
    termios saved{};
    bool restore = false;
    uint32_t device_rate = 0;   // --tty: what the device is set to
};

bool open_pty(Line& l, std::string& error) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        error = std::string("cannot create a pty pair: ") + std::strerror(errno);
        return false;
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    const char* name = ptsname(m);
    if (!name) {
        error = "the pty pair has no name";
        return false;
    }
    // Raw from the start: a downloader sets its own settings, but bytes
    // that come before must not be echoed or translated.
    int s = ::open(name, O_RDWR | O_NOCTTY);
    if (s >= 0) {
        termios t;
        if (tcgetattr(s, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
        }
        ::close(s);
    }
    l.fd = m;
    l.shown = name;
    return true;
}

void set_device_rate(Line& l, uint32_t rate) {
    if (l.mode != Mode::Tty || rate == 0 || rate == l.device_rate) return;
    speed_t sp = sim::tty_speed_of(rate);
    if (sp == B0) return;
    tcdrain(l.fd);
    termios t;
    if (tcgetattr(l.fd, &t) != 0) return;
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    tcsetattr(l.fd, TCSANOW, &t);
    l.device_rate = rate;
}

bool open_tty(Line& l, const std::string& path, uint32_t rate, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + (errno == ENOENT ? ": no such device" : std::string(": cannot open: ") + std::strerror(errno));
        return false;
    }
    if (!isatty(fd)) {
        ::close(fd);
        error = path + ": not a serial device (not a terminal)";
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        error = path + ": busy: another program is using it";
        return false;
    }
    if (tcgetattr(fd, &l.saved) != 0) {
        ::close(fd);
        error = path + ": cannot read its settings: " + std::strerror(errno);
        return false;
    }
    termios t = l.saved;
    cfmakeraw(&t);
    t.c_iflag &= (tcflag_t) ~(IXON | IXOFF | IXANY);
    t.c_cflag &= (tcflag_t) ~(CRTSCTS | CSTOPB);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    l.fd = fd;
    l.restore = true;
    l.shown = path;
    l.mode = Mode::Tty;
    set_device_rate(l, rate);
    return true;
}

bool open_listen(Line& l, const std::string& where, std::string& error) {
    size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        error = "--listen " + where + ": not HOST:PORT";
        return false;
    }
    std::string host = where.substr(0, colon), port = where.substr(colon + 1);
    uint32_t p = 0;
    if (!parse_number(port, p) || p > 65535) {
        error = "--listen " + where + ": not a port number";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int g = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (g != 0) {
        error = "--listen " + where + ": " + gai_strerror(g);
        return false;
    }
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
        error = "--listen " + where + ": " + std::strerror(errno);
        freeaddrinfo(found);
        if (fd >= 0) ::close(fd);
        return false;
    }
    freeaddrinfo(found);
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr*)&sa, &len);
    unsigned actual = sa.ss_family == AF_INET6 ? ntohs(((sockaddr_in6*)&sa)->sin6_port)
                                              : ntohs(((sockaddr_in*)&sa)->sin_port);
    l.listen_fd = fd;
    l.shown = "tcp:" + host + ":" + std::to_string(actual);
    return true;
}

void close_line(Line& l) {
    if (l.fd >= 0 && l.restore) {
        tcdrain(l.fd);
        tcsetattr(l.fd, TCSANOW, &l.saved);
        flock(l.fd, LOCK_UN);
    }
    if (l.fd >= 0) ::close(l.fd);
    if (l.listen_fd >= 0) ::close(l.listen_fd);
    l.fd = l.listen_fd = -1;
}

// The rate the downloader has set on a pty (0 where the line cannot tell).
uint32_t pc_rate(const Line& l) {
    if (l.mode != Mode::Pty) return 0;
    termios t;
    if (tcgetattr(l.fd, &t) != 0) return 0;
    return sim::tty_rate_of(cfgetospeed(&t));
}

// ------------------------------------------------------- image checking

// The data bytes an image file describes, by linear address: a decoding of
// its own, apart from the stand-in's, so that the two can check each other.
bool decode_image(const std::string& path, std::map<uint32_t, uint8_t>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read";
        return false;
    }
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i = 0;
    uint32_t segment = 0;
    while (i + 5 <= b.size()) {
        uint8_t count = b[i];
        if (i + 5 + count > b.size()) break;
        uint32_t offset = (uint32_t)b[i + 1] << 8 | b[i + 2];
        uint8_t type = b[i + 3];
        uint8_t sum = 0;
        for (size_t k = 0; k < 5u + count; ++k) sum = (uint8_t)(sum + b[i + k]);
        if (sum != 0) {
            error = path + ": record at byte " + std::to_string(i) + " has a bad checksum";
            return false;
        }
        if (type == 0x00) {
            for (uint32_t k = 0; k < count; ++k) out[segment * 16u + ((offset + k) & 0xFFFFu)] = b[i + 4 + k];
        } else if (type == 0x02 && count == 2) {
            segment = (uint32_t)b[i + 4] << 8 | b[i + 5];
        } else if (type == 0x01) {
            return true;
        }
        i += 5u + count;
    }
    error = path + ": no end-of-file record";
    return false;
}

// ------------------------------------------------------------- the story

const char* pass_name(int p) { return p ? "code" : "loader"; }

bool accepted(const modem::Journal& j, int p) {
    for (const modem::PassSeen& s : j.passes)
        if (s.pass_index == p && s.accepted) return true;
    return false;
}

bool sent_byte_after(const modem::Journal& j, uint8_t byte, uint64_t t_ns) {
    for (const modem::SentChar& c : j.sent)
        if (c.byte == byte && c.start_ns >= t_ns) return true;
    return false;
}

uint64_t accepted_at(const modem::Journal& j, int p) {
    for (const modem::PassSeen& s : j.passes)
        if (s.pass_index == p && s.accepted) return s.t_ns;
    return 0;
}

bool platform_ok(int v) { return v == 13 || v == 12 || v == 2 || v == 5 || v == 9; }
bool country_ok(int v) { return v == 0 || v == 0xE2; }

// Longest XOFF hold the downloader rides out (its congestion wait is 180
// ticks of about 54.9 ms).
constexpr uint32_t LONGEST_RIDDEN_HOLD_MS = 9800;

// What the options ordered, and whether the journal shows it happened.
bool judge(const modem::Options& o, const modem::Journal& j, std::string& ordered, std::string& seen) {
    int first = o.starts_in_loader ? 1 : 0;
    for (int p = first; p < 2; ++p) {
        std::string pn = pass_name(p);
        bool later_pass = false;
        for (const modem::PassSeen& s : j.passes)
            if (s.pass_index > p) later_pass = true;
        bool hs_ok = !o.silent && o.ready.at(p) != modem::NO_BYTE && o.echo.at(p) == SYNC_BYTE &&
                     o.identity_count.at(p) == 4 && o.zero.at(p) == 0 &&
                     (p != first || (platform_ok(o.platform.at(p)) && country_ok(o.country.at(p))));
        if (!hs_ok) {
            ordered = "the " + pn + "-pass handshake to fail";
            seen = accepted(j, p) ? "it was accepted" : "no accepted " + pn + " pass";
            return !accepted(j, p) && !later_pass && j.records[p] == 0;
        }
        if (!accepted(j, p)) {
            ordered = "a whole download";
            seen = "the " + pn + " pass was never accepted";
            return false;
        }
        if (o.erase_start.at(p) == modem::NO_BYTE || o.erase_end.at(p) != 22) {
            ordered = "the " + pn + "-pass erase to fail";
            seen = j.records[p] ? "a stream followed it" : "no stream followed it";
            return j.records[p] == 0 && !later_pass;
        }
        if (o.fail.at(p).on) {
            ordered = "the " + pn + " stream to end with byte " + std::to_string(o.fail.at(p).byte);
            bool sent = sent_byte_after(j, o.fail.at(p).byte, accepted_at(j, p));
            seen = sent ? "it was sent" : "it was never sent";
            if (later_pass) seen += ", and the downloader went on to another pass";
            return sent && !later_pass;
        }
        if (o.xoff.at(p).on && (o.xoff.at(p).forever || o.xoff.at(p).ms > LONGEST_RIDDEN_HOLD_MS)) {
            ordered = "the " + pn + " stream to stall under XOFF";
            seen = j.verdicts[p] == modem::NO_BYTE ? "no verdict" : "verdict " + std::to_string(j.verdicts[p]);
            return j.verdicts[p] == modem::NO_BYTE && !later_pass;
        }
        if (o.verdict.at(p) != modem::VERDICT_OK) {
            ordered = "verdict " + (o.verdict.at(p) == modem::NO_BYTE ? std::string("none") : std::to_string(o.verdict.at(p))) +
                      " after the " + pn + " stream";
            seen = "verdict " + (j.verdicts[p] == modem::NO_BYTE ? std::string("none") : std::to_string(j.verdicts[p]));
            return j.verdicts[p] == o.verdict.at(p) && j.records[p] > 0 && !later_pass;
        }
        if (j.verdicts[p] != modem::VERDICT_OK) {
            ordered = "a whole download";
            seen = "the " + pn + " stream ended with " +
                   (j.verdicts[p] == modem::NO_BYTE ? std::string("no verdict") : "verdict " + std::to_string(j.verdicts[p]));
            return false;
        }
    }
    ordered = "a whole download";
    seen = "verdict 20 after the code stream";
    return true;
}

void print_record(const Args& a, const modem::Standin& s, const std::vector<uint32_t>& pc_rates) {
    const modem::Journal& j = s.journal();
    std::printf("orv-modem: record of the download on %s\n", a.mode == Mode::Listen ? "TCP" : "the line");
    std::printf("  operator rate heard: %u bit/s\n", j.operator_rate);
    if (a.mode == Mode::Pty) {
        std::printf("  rates the PC set on the pty:");
        for (uint32_t r : pc_rates) std::printf(" %u", r);
        std::printf("\n");
    }
    std::map<uint32_t, unsigned> by_rate;
    unsigned garbled = 0;
    for (const modem::HeardChar& c : j.heard) {
        ++by_rate[c.sent_rate];
        garbled += c.garbled ? 1u : 0u;
    }
    for (auto& [rate, n] : by_rate) std::printf("  heard %u characters sent at %u bit/s\n", n, rate);
    std::printf("  heard garbled: %u\n", garbled);
    std::map<uint32_t, unsigned> sent_by_rate;
    for (const modem::SentChar& c : j.sent) ++sent_by_rate[c.rate];
    for (auto& [rate, n] : sent_by_rate) std::printf("  sent %u characters at %u bit/s\n", n, rate);
    for (const modem::PassSeen& p : j.passes) {
        if (p.refusal)
            std::printf("  %.3f ms %s pass: refusal byte\n", (double)p.t_ns / 1e6, pass_name(p.pass_index));
        else
            std::printf("  %.3f ms %s pass: number %u code 0x%02X 0x%02X %s\n", (double)p.t_ns / 1e6,
                        pass_name(p.pass_index), p.number, p.code0, p.code1, p.accepted ? "accepted" : "refused");
    }
    for (int p = 0; p < 2; ++p) {
        std::printf("  %s stream: %u records, %u data bytes, verdict %s\n", pass_name(p), j.records[p], j.data_bytes[p],
                    j.verdicts[p] == modem::NO_BYTE ? "none" : std::to_string(j.verdicts[p]).c_str());
    }
    std::printf("  bad checksums %u, buffer overflows %u, peak buffer %u, XOFF %u, XON %u\n", j.bad_checksums,
                j.overflows, j.peak_buffer, j.xoffs, j.xons);
    for (const std::string& c : j.config_lines) std::printf("  configuration line: \"%s\"\n", c.c_str());
    for (const modem::ModemEvent& e : j.events) std::printf("  %.3f ms %s\n", (double)e.t_ns / 1e6, e.text.c_str());
}

bool verify_flash(const Args& a, const modem::Journal& j, std::string& why) {
    for (int p = 0; p < 2; ++p) {
        if (a.verify[p].empty()) continue;
        std::map<uint32_t, uint8_t> want;
        if (!decode_image(a.verify[p], want, why)) return false;
        if (!j.has_flash[p]) {
            why = std::string("no flash to check after the ") + pass_name(p) + " verdict";
            return false;
        }
        const std::vector<uint8_t>& got = j.flash_after[p];
        size_t wrong = 0, programmed = 0;
        uint32_t first_wrong = 0;
        for (auto& [addr, byte] : want) {
            if (addr >= got.size() || got[addr] != byte) {
                if (!wrong) first_wrong = addr;
                ++wrong;
            }
        }
        for (size_t addr = 0; addr < got.size(); ++addr)
            if (got[addr] != 0xFF && !want.count((uint32_t)addr)) ++programmed;
        if (wrong || programmed) {
            char b[200];
            std::snprintf(b, sizeof b, "%s flash differs from %s: %zu bytes wrong (first at 0x%05X), %zu written outside the image",
                          pass_name(p), a.verify[p].c_str(), wrong, first_wrong, programmed);
            why = b;
            return false;
        }
        std::printf("  %s flash equals %s (%zu bytes)\n", pass_name(p), a.verify[p].c_str(), want.size());
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Args a;
    std::string error;
    if (!parse_args(argc, argv, a, error)) {
        if (!error.empty()) std::fprintf(stderr, "orv-modem: %s\n", error.c_str());
        std::fputs(USAGE, stderr);
        return error.empty() ? EXIT_AS_ORDERED : EXIT_USAGE;
    }
    modem::Options options;
    if (!modem::parse_options(a.options, options, error)) {
        std::fprintf(stderr, "orv-modem: unreadable options \"%s\": %s\n", a.options.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    for (int p = 0; p < 2; ++p) {
        std::map<uint32_t, uint8_t> ignored;
        if (!a.verify[p].empty() && !decode_image(a.verify[p], ignored, error)) {
            std::fprintf(stderr, "orv-modem: --verify-%s: %s\n", pass_name(p), error.c_str());
            return EXIT_USAGE;
        }
    }
    sim::trace_flow_marks(false);   // this side sends them; it notes "XOFF sent"
    if (!a.trace.empty() && !sim::trace_open(a.trace, error)) {
        std::fprintf(stderr, "orv-modem: --trace %s: %s\n", a.trace.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
    std::signal(SIGHUP, on_stop);

    Line line;
    line.mode = a.mode;
    bool opened = a.mode == Mode::Pty ? open_pty(line, error)
                : a.mode == Mode::Tty ? open_tty(line, a.path, a.rate, error)
                                      : open_listen(line, a.listen, error);
    if (!opened) {
        std::fprintf(stderr, "orv-modem: %s\n", error.c_str());
        sim::trace_close();
        return EXIT_LINE;
    }
    std::printf("%s\n", line.shown.c_str());
    std::fflush(stdout);

    mono_ns();
    modem::Standin standin(options, a.mode == Mode::Pty ? modem::Sampler(sample_with_frames) : modem::Sampler());
    int quiet_exit_s = a.quiet_exit_s >= 0 ? a.quiet_exit_s : (a.mode == Mode::Tty ? 30 : 0);
    const uint64_t deadline = (uint64_t)a.timeout_s * 1000000000ull;

    std::vector<modem::SentChar> out;        // popped, not yet on the line
    size_t traced_heard = 0, traced_events = 0;
    uint64_t last_heard_ns = 0;
    uint64_t next_in_start = 0;
    bool heard_any = false;
    std::string end_reason;
    uint32_t last_pc_rate = 0, last_listen = 0;
    // On a pty every rate the PC sets is noted, also one that no byte
    // crosses (the PC listening for the sync echo); the pty's own rate
    // before anyone set one is not.
    std::vector<uint32_t> pc_rates;
    uint32_t pty_rate_at_open = pc_rate(line);
    auto note_pc_rate = [&](uint32_t rate, uint64_t at) {
        if (line.mode != Mode::Pty || rate == 0 || rate == last_pc_rate) return;
        if (last_pc_rate == 0 && rate == pty_rate_at_open && !heard_any) return;
        last_pc_rate = rate;
        pc_rates.push_back(rate);
        sim::trace_event(LINE_NAME, at, "EVENT line set to " + std::to_string(rate) + " bit/s by the PC");
    };

    while (!stop_requested) {
        uint64_t now = mono_ns();
        if (now >= deadline) { end_reason = "gave up after --timeout"; break; }
        if (quiet_exit_s && heard_any && now - last_heard_ns >= (uint64_t)quiet_exit_s * 1000000000ull) {
            end_reason = "the line was quiet";
            break;
        }
        standin.advance(now);

        uint32_t listen = standin.listen_rate();
        if (listen != last_listen) {
            last_listen = listen;
            sim::trace_event(LINE_NAME, now, listen ? "EVENT listening at " + std::to_string(listen) + " bit/s"
                                                    : std::string("EVENT listening for the entry sequence"));
            set_device_rate(line, listen ? listen : a.rate);
        }
        const modem::Journal& j = standin.journal();
        for (; traced_heard < j.heard.size(); ++traced_heard) {
            const modem::HeardChar& c = j.heard[traced_heard];
            sim::trace_byte(LINE_NAME, 'R', c.byte, c.listen_rate ? c.listen_rate : c.sent_rate, c.t_ns, c.garbled);
        }
        for (; traced_events < j.events.size(); ++traced_events)
            sim::trace_event(LINE_NAME, j.events[traced_events].t_ns, "EVENT " + j.events[traced_events].text);

        modem::SentChar c;
        while (standin.pop_output(c)) out.push_back(c);
        // Characters go on the line when their start bit is due.
        size_t done = 0;
        bool lost = false;
        for (; done < out.size() && out[done].start_ns <= now && line.fd >= 0; ++done) {
            const modem::SentChar& s = out[done];
            set_device_rate(line, s.rate);
            uint32_t pc = pc_rate(line);
            note_pc_rate(pc, now);
            std::vector<uint8_t> bytes;
            if (pc && pc != s.rate) {
                for (const sim::SampledChar& g :
                     sim::sample_character(s.byte, s.rate, modem::modem_framing(), pc, modem::modem_framing()))
                    bytes.push_back(g.byte);
            } else {
                bytes.push_back(s.byte);
            }
            sim::trace_byte(LINE_NAME, 'T', s.byte, s.rate, now, false);
            if (s.byte == XOFF) sim::trace_event(LINE_NAME, now, "XOFF sent");
            if (s.byte == XON) sim::trace_event(LINE_NAME, now, "XON sent");
            if (!bytes.empty()) {
                ssize_t w = ::write(line.fd, bytes.data(), bytes.size());
                if (w < 0 && errno == EAGAIN) break;   // the far side is not reading; try again soon
                if (w < 0) { lost = true; break; }
            }
        }
        out.erase(out.begin(), out.begin() + (long)done);
        if (lost) { end_reason = std::string("the line failed: ") + std::strerror(errno); break; }
        // A device has one rate both ways: back to the listening rate once
        // what was sent has gone out at its own.
        if (out.empty()) set_device_rate(line, standin.listen_rate() ? standin.listen_rate() : a.rate);

        // Sleep until the next thing is due or the line has something.
        uint64_t wake = standin.next_due_ns();
        if (!out.empty() && out.front().start_ns < wake) wake = out.front().start_ns;
        if (deadline < wake) wake = deadline;
        now = mono_ns();
        // On a pty, a short sleep: a rate the PC sets between two bytes is seen.
        uint64_t longest_ms = line.mode == Mode::Pty ? 2 : 50;
        int timeout_ms = wake <= now ? 0 : (int)std::min<uint64_t>((wake - now + MS - 1) / MS, longest_ms);

        note_pc_rate(pc_rate(line), now);

        pollfd p{line.fd >= 0 ? line.fd : line.listen_fd, POLLIN, 0};
        int r = ::poll(&p, 1, timeout_ms);
        if (r <= 0) continue;
        if (line.fd < 0) {
            int conn = ::accept4(line.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (conn >= 0) {
                int one = 1;
                setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                line.fd = conn;
                ::close(line.listen_fd);
                line.listen_fd = -1;
                sim::trace_event(LINE_NAME, mono_ns(), "EVENT connected");
            }
            continue;
        }
        uint8_t buffer[4096];
        ssize_t n = ::read(line.fd, buffer, sizeof buffer);
        if (n > 0) {
            now = mono_ns();
            uint32_t rate = pc_rate(line);
            if (!rate) rate = line.mode == Mode::Tty ? (line.device_rate ? line.device_rate : a.rate)
                                                      : (standin.listen_rate() ? standin.listen_rate() : a.rate);
            note_pc_rate(rate, now);
            uint64_t ct = sim::char_time_ns(rate, modem::modem_framing());
            // The host collected these over the last character times; they
            // started one after the other, the last one just ended.
            // Never ahead of now: a line that brings them faster than the
            // assumed rate (TCP) must not push the modem into the future.
            uint64_t back = ct * (uint64_t)n;
            uint64_t start = now > back ? now - back : 0;
            if (start < next_in_start) start = next_in_start;
            for (ssize_t i = 0; i < n; ++i) {
                if (start > now) start = now;
                standin.line_in(buffer[i], rate, modem::modem_framing(), start);
                start += ct;
            }
            next_in_start = start;
            heard_any = true;
            last_heard_ns = now;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The downloader let go of the line (pty: the last holder closed it;
        // TCP: the connection ended). A pty nobody has opened yet reads the
        // same, so only after something was heard.
        if (heard_any || line.mode == Mode::Listen) {
            end_reason = n == 0 ? "the downloader closed the line" : "the downloader let go of the line";
            break;
        }
        if (line.mode == Mode::Tty) {
            end_reason = std::string("the device went away: ") + (n == 0 ? "hung up" : std::strerror(errno));
            break;
        }
        struct timespec pause{0, 20 * 1000000};
        nanosleep(&pause, nullptr);
    }
    if (stop_requested) end_reason = "stopped by a signal";
    standin.advance(mono_ns());
    close_line(line);

    print_record(a, standin, pc_rates);
    std::printf("  end: %s\n", end_reason.c_str());
    std::string ordered, seen;
    bool as_ordered = judge(options, standin.journal(), ordered, seen);
    std::string why;
    bool flash_ok = true;
    if (as_ordered && ordered == "a whole download") flash_ok = verify_flash(a, standin.journal(), why);
    sim::trace_event(LINE_NAME, mono_ns(), "EVENT end: " + end_reason);
    sim::trace_close();
    if (as_ordered && flash_ok) {
        std::printf("orv-modem: as ordered: %s (%s)\n", ordered.c_str(), seen.c_str());
        return EXIT_AS_ORDERED;
    }
    if (!flash_ok) std::printf("orv-modem: NOT as ordered: %s\n", why.c_str());
    else std::printf("orv-modem: NOT as ordered: expected %s, saw %s\n", ordered.c_str(), seen.c_str());
    return EXIT_NOT_AS_ORDERED;
}
