// Opening orv-modem's line. A device is opened as orv opens a COM port's
// (tty/tty_open.h): held alone, raw, and put back however the run ends.
#include "modem/program/port.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "line/frame.h"
#include "tty/tty_speed.h"
#include "modem/standin.h"

namespace modem {

namespace {

// Opens, adjusts and closes the line behind one ModemPort, whichever of its three kinds the
// command line chose. A pty or a device has its fd as soon as open_modem_port returns true; a
// listener has only listen_fd until accept_connection trades it for the connection's fd. While the
// line runs, set_device_rate passes the modem's rate to a device and pc_rate reads the
// downloader's rate from a pty; on the other modes they do nothing or return 0. close_modem_port
// goes by what the fields say is open or held, so it also serves a half-finished open and does no
// harm when called twice.
constexpr uint32_t HIGHEST_PORT = 65535;

bool open_pty(ModemPort& l, std::string& error) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The other side of the pair can be opened only after grantpt and unlockpt have succeeded. The
    // error text is built before close, which may change errno.
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        error = std::string("cannot create a pty pair: ") + std::strerror(errno);
        if (m >= 0) ::close(m);
        return false;
    }
    // The flags are read first and O_NONBLOCK added, so that those already set on the master
    // survive.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    const char* name = ptsname(m);
    if (!name) {
        error = "the pty pair has no name";
        ::close(m);
        return false;
    }
    // Raw from the start: a downloader sets its own settings, but bytes
    // that come before must not be echoed or translated.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The settings belong to the pair, not to this descriptor, so they remain after it is closed
    // while the master stays open.
    if (s >= 0) {
        std::string ignored; // a pty that cannot be set raw still carries bytes
        tty::tty_set_raw(s, 0, modem_framing(), ignored);
        ::close(s);
    }
    l.fd = m;
    l.shown = name;
    return true;
}

bool open_tty(ModemPort& l, const std::string& path, uint32_t rate, std::string& error) {
    if (!tty::tty_check_path(path, error)) return false;
    int fd = tty::tty_open_exclusive(path, l.found, error);
    if (fd < 0) return false;
    l.fd = fd;
    // Set before the device is made raw: if that fails, close_modem_port puts the found settings
    // back and releases the lock only when held is true.
    l.held = true;
    l.shown = path;
    if (!tty::tty_set_raw(fd, rate, modem_framing(), error)) {
        error = path + ": " + error;
        close_modem_port(l);
        return false;
    }
    l.device_rate = rate;
    return true;
}

bool open_listen(ModemPort& l, const std::string& where, std::string& error) {
    // The last colon divides host from port, so an IPv6 host may contain colons: "::1:8000" gives
    // "::1" and "8000".
    size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        error = "--listen " + where + ": not HOST:PORT";
        return false;
    }
    std::string host = where.substr(0, colon), port = where.substr(colon + 1);
    uint32_t p = 0;
    if (!parse_whole_number(port, p) || p > HIGHEST_PORT) {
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
    // Must precede bind; it lets a new run take a port whose earlier connections still linger in
    // TIME_WAIT.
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
    // Asked after bind, when port 0 has become the number the kernel picked: "localhost:0" may be
    // shown as "tcp:localhost:40123".
    getsockname(fd, (sockaddr*)&sa, &len);
    unsigned actual =
        sa.ss_family == AF_INET6 ? ntohs(((sockaddr_in6*)&sa)->sin6_port) : ntohs(((sockaddr_in*)&sa)->sin_port);
    l.listen_fd = fd;
    l.shown = "tcp:" + host + ":" + std::to_string(actual);
    return true;
}

} // namespace

bool open_modem_port(const Args& a, ModemPort& l, std::string& error) {
    l.mode = a.mode;
    switch (a.mode) {
    case LineMode::Pty: return open_pty(l, error);
    case LineMode::Tty: return open_tty(l, a.path, a.rate, error);
    case LineMode::Listen: return open_listen(l, a.listen, error);
    case LineMode::None: break;
    }
    error = "no line named";
    return false;
}

// Rate 0, which Standin::listen_rate() gives while auto-bauding, leaves the device at the rate it
// has.
void set_device_rate(ModemPort& l, uint32_t rate) {
    if (l.mode != LineMode::Tty || rate == 0 || rate == l.device_rate) return;
    tty::tty_drain_within_bound(l.fd, l.device_rate, modem_framing());
    std::string ignored; // a device that keeps its rate garbles what follows, as a real one would
    // device_rate follows only a change that succeeded, so after a refusal the next call with that
    // rate tries again.
    if (tty::tty_set_raw(l.fd, rate, modem_framing(), ignored)) l.device_rate = rate;
}

uint32_t pc_rate(const ModemPort& l) {
    if (l.mode != LineMode::Pty) return 0;
    termios t;
    // On Linux the master reports the settings made on the other side, which is how the
    // downloader's rate is seen here.
    if (tcgetattr(l.fd, &t) != 0) return 0;
    return tty::tty_rate_of(cfgetospeed(&t));
}

bool accept_connection(ModemPort& l) {
    int conn = ::accept4(l.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn < 0) return false;
    int one = 1;
    // Without it the kernel may hold back a small write until earlier data is acknowledged, which
    // would upset the timing of single bytes.
    setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    l.fd = conn;
    ::close(l.listen_fd);
    // One connection is served for the whole run; -1 keeps close_modem_port from closing the old
    // number again.
    l.listen_fd = -1;
    return true;
}

void sample_on_pty(uint8_t byte, uint32_t tx_rate, const line::Framing& tx, uint32_t rx_rate,
                   std::vector<std::pair<uint8_t, uint64_t>>& out) {
    out.clear();
    for (const line::SampledChar& c : line::sample_character(byte, tx_rate, tx, rx_rate, modem_framing()))
        out.emplace_back(c.byte, c.end_offset_ns);
}

void close_modem_port(ModemPort& l) {
    if (l.fd >= 0 && l.held) {
        // What the device will not send is discarded: it must not go out
        // later at the settings put back.
        if (!tty::tty_drain_within_bound(l.fd, l.device_rate, modem_framing())) tcflush(l.fd, TCOFLUSH);
        // The settings go back while the lock is still held, so they cannot overwrite those of a
        // program that takes the device next.
        tty::tty_put_back(l.found);
        flock(l.fd, LOCK_UN);
        l.held = false;
    }
    if (l.fd >= 0) ::close(l.fd);
    if (l.listen_fd >= 0) ::close(l.listen_fd);
    l.fd = l.listen_fd = -1;
}

} // namespace modem
