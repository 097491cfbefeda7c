// What the tests of the host's lines share besides the pty pair
// (tests/support/pty.h): a socket on a free port of 127.0.0.1, a UART wired
// to a line, and the UART programmed as the download programs it.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/sim/machine.h"
#include "platform/sim/serial_peer.h"
#include "platform/sim/uart8250.h"
#include "tests/support/pty.h"

namespace linetest {

// A TCP socket bound to a free port on 127.0.0.1, listening or not (a bound
// port nobody listens on refuses connections), not handed to programs the
// test starts. -1 when it cannot be had; nothing is left open then.
inline int loopback_socket(bool listening, uint16_t& port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, (sockaddr*)&a, sizeof a) != 0 || (listening && ::listen(s, 1) != 0) ||
        ::getsockname(s, (sockaddr*)&a, &len) != 0) {
        if (s >= 0) ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

// The settings a program must put back as it found them.
inline bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b);
}

// Programs the UART's divisor latch as the download does.
inline void set_divisor(sim::Uart& u, uint8_t divisor) {
    uint8_t lcr = sim::uart_read(u, 3);
    sim::uart_write(u, 3, lcr | 0x80);
    sim::uart_write(u, 0, divisor);
    sim::uart_write(u, 1, 0);
    sim::uart_write(u, 3, lcr);
}

// A UART and the line it is wired to, let go of in that order.
struct Wired {
    std::shared_ptr<sim::Uart> uart;
    std::unique_ptr<sim::SerialPeer> peer;
    Wired() = default;
    Wired(const Wired&) = delete;
    Wired& operator=(const Wired&) = delete;
    ~Wired() {
        if (peer) peer->close();
        if (uart) sim::uart_destroy(uart);
    }
};

// Sends one byte through THR once the transmitter has room (half a second
// of machine time at most).
inline void send(sim::Uart& u, uint8_t byte) {
    sim::run_until([&] { return (sim::uart_read(u, 5) & UART_LSR_THRE) != 0; }, 500000000ull);
    sim::uart_write(u, 0, byte);
}

} // namespace linetest
