// The remote serial port line inside one process: a UART of the simulated
// PC on an rfc2217 line whose server end the test plays, byte by byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/lines/rfc2217_line.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"
#include "tests/host/line_fixtures.h"

namespace {

using linetest::send;
using linetest::Wired;

using Bytes = std::vector<uint8_t>;
constexpr uint64_t MS = 1000000ull;

// The server's end: accepts one connection and agrees to the client's
// opening offers (COM-PORT, binary both ways) as ser2net does.
struct Server {
    int listener = -1;
    int conn = -1;
    uint16_t port = 0;
    std::thread accepting;
    Server() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, (sockaddr*)&a, sizeof a) != 0 || ::listen(listener, 1) != 0) return;
        socklen_t len = sizeof a;
        getsockname(listener, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
        accepting = std::thread([this] {
            conn = ::accept(listener, nullptr, nullptr);
            const uint8_t agree[] = {255, 253, 44, 255, 253, 0, 255, 251, 0};
            if (conn >= 0 && ::write(conn, agree, sizeof agree) != (ssize_t)sizeof agree) conn = -1;
        });
    }
    ~Server() {
        if (accepting.joinable()) accepting.join();
        if (conn >= 0) ::close(conn);
        if (listener >= 0) ::close(listener);
    }
    void connected() {
        if (accepting.joinable()) accepting.join();
        if (conn >= 0) fcntl(conn, F_SETFL, O_NONBLOCK);
    }
    void say(const Bytes& b) { ASSERT_EQ(::write(conn, b.data(), b.size()), (ssize_t)b.size()); }
    // What arrived from the line, the machine running, until it ends with
    // tail or half a second has passed.
    Bytes heard_until(const Bytes& tail) {
        return heard_while(
            [&](const Bytes& got) {
                return got.size() >= tail.size() && std::equal(tail.begin(), tail.end(), got.end() - (long)tail.size());
            },
            500);
    }
    // Everything that arrives within ms.
    Bytes heard_for(uint64_t ms) {
        return heard_while([](const Bytes&) { return false; }, ms);
    }
    // What arrives, the machine running, until done says so or ms have passed.
    template <typename Done>
    Bytes heard_while(Done done, uint64_t ms) {
        Bytes got;
        sim::run_until(
            [&] {
                uint8_t b[256];
                ssize_t n = ::read(conn, b, sizeof b);
                if (n > 0) got.insert(got.end(), b, b + n);
                return done(got);
            },
            ms * MS);
        return got;
    }
};

// A fresh real-time machine with a UART on an rfc2217 line to server, its
// opening settings confirmed as asked.
::testing::AssertionResult wire_remote(Wired& w, Server& server) {
    sim::MachineConfig config;
    config.clock = sim::ClockMode::Real;
    sim::machine_reset(config);
    if (server.port == 0) return ::testing::AssertionFailure() << "no listening socket";
    std::string error;
    w.peer = host::make_rfc2217_peer("127.0.0.1:" + std::to_string(server.port), error);
    if (!w.peer) return ::testing::AssertionFailure() << error;
    server.connected();
    if (server.conn < 0) return ::testing::AssertionFailure() << "no connection";
    w.uart = sim::uart_create(0x2F8, 3, "COM2");
    sim::uart_attach_peer(w.uart.get(), w.peer.get());
    // The opening offers; on attaching: no flow control in the server, the
    // UART's 9600 8N1; then DTR and RTS off as its MCR says, once the
    // settings are confirmed.
    Bytes opening = server.heard_until({255, 250, 44, 4, 1, 255, 240});
    Bytes want = {255, 251, 44,  255, 251, 0, 255,  253,  0,   255, 250, 44,  5,  1,   255, 240,
                  255, 250, 44,  1,   0,   0, 0x25, 0x80, 255, 240, 255, 250, 44, 2,   8,   255,
                  240, 255, 250, 44,  3,   1, 255,  240,  255, 250, 44,  4,   1,  255, 240};
    if (opening != want) return ::testing::AssertionFailure() << "opening " << ::testing::PrintToString(opening);
    Bytes early = server.heard_for(50);
    if (!early.empty())
        return ::testing::AssertionFailure() << "before the confirmation: " << ::testing::PrintToString(early);
    server.say({255, 250, 44,  101, 0,   0, 0x25, 0x80, 255, 240, 255, 250, 44, 102, 8,  255,
                240, 255, 250, 44,  103, 1, 255,  240,  255, 250, 44,  104, 1,  255, 240});
    Bytes control = server.heard_until({255, 250, 44, 5, 12, 255, 240});
    if (control != Bytes{255, 250, 44, 5, 9, 255, 240, 255, 250, 44, 5, 12, 255, 240})
        return ::testing::AssertionFailure() << "control " << ::testing::PrintToString(control);
    return ::testing::AssertionSuccess();
}

// Settings, line signals and 0xFF bytes as a server sees them: each change
// of the UART's programming becomes the commands for what changed, the
// byte after a change waits for the server's confirmation, and 0xFF is
// doubled in both directions.
TEST(RemoteLine, TheUartsProgrammingReachesTheServerInOrder) {
    Server server;
    Wired w;
    ASSERT_TRUE(wire_remote(w, server));

    // DTR and RTS on.
    sim::uart_write(*w.uart, 4, 0x0B);
    EXPECT_EQ(server.heard_until({255, 250, 44, 5, 11, 255, 240}),
              (Bytes{255, 250, 44, 5, 8, 255, 240, 255, 250, 44, 5, 11, 255, 240}));

    // 7 data bits, even parity, 2 stop bits at the same rate: three
    // commands, no SET-BAUDRATE, and the byte after them held back.
    sim::uart_write(*w.uart, 3, 0x1E);
    send(*w.uart, 0x41);
    EXPECT_EQ(server.heard_for(100),
              (Bytes{255, 250, 44, 2, 7, 255, 240, 255, 250, 44, 3, 3, 255, 240, 255, 250, 44, 4, 2, 255, 240}));
    server.say({255, 250, 44, 102, 7, 255, 240, 255, 250, 44, 103, 3, 255, 240, 255, 250, 44, 104, 2, 255, 240});
    EXPECT_EQ(server.heard_until({0x41}), (Bytes{0x41}));

    // Back to 8N1, and 0xFF both ways.
    sim::uart_write(*w.uart, 3, 0x03);
    send(*w.uart, 0xFF);
    server.heard_until({255, 250, 44, 4, 1, 255, 240});
    server.say({255, 250, 44, 102, 8, 255, 240, 255, 250, 44, 103, 1, 255, 240, 255, 250, 44, 104, 1, 255, 240});
    EXPECT_EQ(server.heard_until({255, 255}), (Bytes{255, 255}));
    server.say({0x41, 255, 255, 0x42, 255, 241, 0x43});
    Bytes got;
    auto take = [&] {
        if (sim::uart_read(*w.uart, 5) & UART_LSR_DR) got.push_back(sim::uart_read(*w.uart, 0));
    };
    sim::run_until(
        [&] {
            take();
            return got.size() >= 4;
        },
        500 * MS);
    sim::run_until(
        [&] {
            take();
            return false;
        },
        20 * MS);
    EXPECT_EQ(got, (Bytes{0x41, 0xFF, 0x42, 0x43}));
}

// A server that asks for a pause in what it is sent gets none until it
// lets the line go on; what the UART sent meanwhile follows in order.
TEST(RemoteLine, AServersSuspendHoldsTheData) {
    Server server;
    Wired w;
    ASSERT_TRUE(wire_remote(w, server));
    server.say({255, 250, 44, 108, 255, 240});
    server.heard_for(20);
    send(*w.uart, 0x31);
    send(*w.uart, 0x32);
    EXPECT_EQ(server.heard_for(100), Bytes{});
    server.say({255, 250, 44, 109, 255, 240});
    EXPECT_EQ(server.heard_until({0x32}), (Bytes{0x31, 0x32}));
}

// A server that asks for the signature over and over, far more than any
// real one does, and reads what it is sent: each request is answered once,
// the answers, many times what may wait at once, leave as they are written
// and the line keeps reading, and the data byte behind them reaches the UART.
TEST(RemoteLine, EveryRequestIsAnsweredAndTheDataBehindThemArrives) {
    Server server;
    Wired w;
    ASSERT_TRUE(wire_remote(w, server));
    constexpr size_t QUERIES = 2000;
    const Bytes query = {255, 250, 44, 100, 255, 240};
    const Bytes answer = {255, 250, 44, 0, 'o', 'r', 'v', 255, 240};
    Bytes requests;
    for (size_t i = 0; i < QUERIES; ++i) requests.insert(requests.end(), query.begin(), query.end());
    requests.push_back(0x41);
    size_t sent = 0;
    Bytes heard, got;
    sim::run_until(
        [&] {
            if (sent < requests.size()) {
                ssize_t n = ::write(server.conn, requests.data() + sent, requests.size() - sent);
                if (n > 0) sent += (size_t)n;
            }
            if (sim::uart_read(*w.uart, 5) & UART_LSR_DR) got.push_back(sim::uart_read(*w.uart, 0));
            uint8_t b[4096];
            ssize_t n = ::read(server.conn, b, sizeof b);
            if (n > 0) heard.insert(heard.end(), b, b + n);
            return heard.size() >= QUERIES * answer.size() && !got.empty();
        },
        5000 * MS);
    ASSERT_EQ(heard.size(), QUERIES * answer.size());
    size_t wrong = 0;
    for (size_t i = 0; i < QUERIES; ++i)
        wrong += std::equal(answer.begin(), answer.end(), heard.begin() + (long)(i * answer.size())) ? 0 : 1;
    EXPECT_EQ(wrong, 0u) << "answers garbled";
    EXPECT_EQ(got, Bytes{0x41});
}

} // namespace
