// A UART's line on a TCP connection: raw bytes both ways, no rate or line
// signals carried (the other end takes the bytes as they come).
#include "host/lines/tcp_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/lines/descriptor_peer.h"

namespace host {

namespace {

// Applies to each address tried, not to the whole connection attempt.
constexpr int CONNECT_WAIT_MS = 5000;

// "HOST:PORT", "[V6ADDR]:PORT".
bool split_host_port(const std::string& text, std::string& host, std::string& port) {
    // Splitting at the last colon leaves those of an IPv6 address in the host: "[::1]:23" gives
    // "[::1]", then "::1" without its brackets, and port "23".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // strtol alone would let through a sign, leading blanks or trailing text. Too long a row of
    // digits saturates there and fails the range check.
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    long p = std::strtol(port.c_str(), nullptr, 10);
    return !host.empty() && p > 0 && p <= 65535;
}

// Connects within a bound; -1 with errno set when it cannot.
int connect_bounded(const addrinfo* ai) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
        // close may overwrite errno, which the caller reads for its message.
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        // A signal restarts the wait at its full length.
        r = ::poll(&p, 1, CONNECT_WAIT_MS);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        ::close(fd);
        errno = ETIMEDOUT;
        return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A failed connect also ends the poll, so readiness alone proves nothing; SO_ERROR holds the
    // outcome, 0 meaning connected.
    if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        // err is still 0 when poll or getsockopt itself failed, and then errno has the reason.
        int e = err ? err : errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

std::string not_a_tcp_address(const std::string& name) {
    return name + ": not a TCP address (HOST:PORT, the port 1 to 65535)";
}

} // namespace

// Uses the same parser as tcp_connect, so both accept the same texts. error is left alone on
// success.
bool check_tcp_address(const std::string& host_port, const std::string& name, std::string& error) {
    std::string host, port;
    if (split_host_port(host_port, host, port)) return true;
    error = not_a_tcp_address(name);
    return false;
}

int tcp_connect(const std::string& host_port, const std::string& name, std::string& error) {
    std::string host, port;
    if (!split_host_port(host_port, host, port)) {
        error = not_a_tcp_address(name);
        return -1;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The lookup blocks, and its time is not covered by CONNECT_WAIT_MS.
    int g = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (g != 0) {
        error = name + ": unknown host " + host + " (" + gai_strerror(g) + ")";
        return -1;
    }
    int fd = -1;
    int last_error = ECONNREFUSED;
    // Addresses are tried in the resolver's order until one connects, so three silent ones take
    // about 15 seconds. If all fail, the message reflects only the last one's error.
    for (const addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
        fd = connect_bounded(ai);
        if (fd < 0) last_error = errno;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        if (last_error == ECONNREFUSED) error = name + ": connection refused (nothing listens there)";
        else if (last_error == ETIMEDOUT) error = name + ": no answer to the connection request";
        else error = name + ": cannot connect: " + std::strerror(last_error);
        return -1;
    }
    int one = 1;
    // Sends small writes at once instead of holding them back to be merged. The result is ignored,
    // since the connection works without it.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::unique_ptr<sim::SerialPeer> make_tcp_peer(const std::string& host_port, std::string& error) {
    // Searching from position 0 backwards matches only a leading "tcp:". Both "tcp:box:23" and
    // "box:23" connect to "box:23" and are named "tcp:box:23" in messages.
    const bool prefixed = host_port.rfind("tcp:", 0) == 0;
    const std::string bare = prefixed ? host_port.substr(4) : host_port;
    const std::string name = "tcp:" + bare;
    int fd = tcp_connect(bare, name, error);
    if (fd < 0) return nullptr;
    return std::make_unique<DescriptorPeer>(fd, name);
}

} // namespace host
