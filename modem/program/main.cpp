// orv-modem: the modem stand-in as a program of its own, in real time, on a
// serial device, on a pty pair it creates, or on a TCP connection it
// accepts. It prints its record of the download when the downloader lets go
// of the line and exits 0 when that download ended the way its options
// ordered.
//
//   orv-modem (--pty | --tty PATH | --listen HOST:PORT) [--options TEXT]
//             [--trace FILE] [--rate BITS] [--verify-loader FILE]
//             [--verify-code FILE] [--timeout SECONDS] [--quiet-exit SECONDS]
//             [--unpaced | --slower PERCENT]
//
// --pty       creates a pty pair; the first line on standard output is the
//             path the downloader opens (ORV_COMn=PATH). The stand-in hears
//             each byte at the bit rate the downloader set on the line and
//             sends at its own; where they differ the byte is garbled as the
//             receiving UART would sample it.
// --tty PATH  a serial device, held for this program alone; it is set to the
//             rate the stand-in listens at (--rate while it waits for the
//             entry sequence) and put back.
// --listen    accepts one TCP connection; the first line on standard output
//             is the address to connect to (tcp:HOST:PORT; port 0 picks one).
//             Bytes carry no rate: they are heard at the listening rate.
// --options   the stand-in's option text (see modem/options.h).
// --trace     the line trace from the modem's side, the same form as orv's.
// --rate      the downloader's rate where the line cannot tell it (57600):
//             on TCP give the rate of orv's /B.
// --verify-*  the image file (a regular file) the flash must hold after that
//             pass's verdict; a difference is a download that did not end as
//             ordered.
// --timeout   gives up after this long (600 s); --quiet-exit ends after this
//             long without a byte once something was heard (--tty: 30 s).
// Pacing      the line is read no faster than it carries characters, as a
//             UART receives them: the pty's rate (or --rate before one is
//             set), the device's, or on TCP, which carries no rate, the rate
//             the modem listens at (--rate while it waits for the entry
//             sequence). What the downloader writes ahead waits in the
//             kernel. --slower PERCENT: a device that far below its nominal
//             rate; --unpaced: bytes taken as they come (a burst).
//
// Exit codes: 0 the download ended as the options ordered; 1 it did not;
// 2 unreadable options or command line; 3 the line could not be opened.
#include <csignal>
#include <cstdio>
#include <string>

#include "line/trace.h"
#include "modem/options.h"
#include "modem/program/args.h"
#include "modem/program/flash_check.h"
#include "modem/program/image.h"
#include "modem/program/judgement.h"
#include "modem/program/port.h"
#include "modem/program/loop.h"
#include "modem/program/record.h"
#include "modem/standin.h"
#include "version/version.h"

namespace {

constexpr int EXIT_AS_ORDERED = 0;
constexpr int EXIT_NOT_AS_ORDERED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_LINE = 3;

volatile sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

// Everything the command line names, read and checked before any line is
// opened, so that a bad argument touches nothing.
struct Setup {
    modem::Args a;
    modem::Options options;
    modem::ImageBytes images[2];
};

int usage_error(const std::string& what) {
    std::fprintf(stderr, "orv-modem: %s\n", what.c_str());
    return EXIT_USAGE;
}

// -1 when the run goes on, else the exit code.
int set_up(int argc, char** argv, Setup& s) {
    std::string error;
    if (!modem::parse_args(argc, argv, s.a, error)) {
        std::fprintf(stderr, "orv-modem: %s\n", error.c_str());
        std::fputs(modem::ORV_MODEM_USAGE, stderr);
        return EXIT_USAGE;
    }
    if (s.a.help) {
        std::fputs(modem::ORV_MODEM_USAGE, stdout);
        std::fputs(modem::ORV_MODEM_HELP, stdout);
        return EXIT_AS_ORDERED;
    }
    if (s.a.version) {
        std::printf("orv-modem %s\n", version::text());
        return EXIT_AS_ORDERED;
    }
    if (!modem::parse_options(s.a.options, s.options, error))
        return usage_error("unreadable options \"" + s.a.options + "\": " + error);
    for (int p = 0; p < 2; ++p) {
        if (!s.a.verify[p].empty() && !modem::read_image_file(s.a.verify[p], s.images[p], error))
            return usage_error(std::string("--verify-") + modem::pass_name(p) + ": " + error);
    }
    line::trace_flow_marks(false); // this side sends them; it notes "XOFF sent"
    if (!s.a.trace.empty() && !line::trace_open(s.a.trace, error))
        return usage_error("--trace " + s.a.trace + ": " + error);
    return -1;
}

// The record, the judgement and, after a whole download, the flash.
int report(const Setup& s, const modem::Journal& j, const modem::LineRunEnd& end) {
    modem::print_record(s.a.mode, j, end.pc_rates);
    std::printf("  end: %s\n", end.reason.c_str());
    modem::Judgement v = modem::judge_download(s.options, j);
    std::string why;
    bool flash_ok =
        !(v.met && v.order == modem::Order::WholeDownload) || modem::verify_flash(s.a.verify, s.images, j, why);
    line::trace_event(modem::MODEM_LINE_NAME, modem::line_clock_ns(), "EVENT end: " + end.reason);
    line::trace_close();
    if (v.met && flash_ok) {
        std::printf("orv-modem: as ordered: %s (%s)\n", v.ordered.c_str(), v.seen.c_str());
        return EXIT_AS_ORDERED;
    }
    if (!flash_ok) std::printf("orv-modem: NOT as ordered: %s\n", why.c_str());
    else std::printf("orv-modem: NOT as ordered: expected %s, saw %s\n", v.ordered.c_str(), v.seen.c_str());
    return EXIT_NOT_AS_ORDERED;
}

} // namespace

int main(int argc, char** argv) {
    // A file past the size limit (a trace under ulimit -f) is the write's
    // error (EFBIG), which the trace reports, not the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
    Setup s;
    int code = set_up(argc, argv, s);
    if (code >= 0) return code;
    std::signal(SIGPIPE, SIG_IGN);
    // Each ends the run as its own end does, the trace's end line written.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) std::signal(sig, on_stop);

    modem::ModemPort line;
    std::string error;
    if (!modem::open_modem_port(s.a, line, error)) {
        std::fprintf(stderr, "orv-modem: %s\n", error.c_str());
        line::trace_close();
        return EXIT_LINE;
    }
    std::printf("%s\n", line.shown.c_str());
    std::fflush(stdout);

    modem::line_clock_ns();
    modem::Standin standin(s.options,
                           s.a.mode == modem::LineMode::Pty ? modem::Sampler(modem::sample_on_pty) : modem::Sampler());
    modem::LineRunEnd end = modem::run_standin_on_line(line, standin, s.a, stop_requested);
    standin.advance(modem::line_clock_ns());
    modem::close_modem_port(line);
    return report(s, standin.journal(), end);
}
