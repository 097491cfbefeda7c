// The tty and TCP lines inside one process: a UART of the simulated PC on a
// pty whose other side the test holds, or on a socket it accepted.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "host/lines/com_wiring.h"
#include "host/lines/descriptor_peer.h"
#include "platform/sim/machine.h"
#include "host/lines/tcp_line.h"
#include "host/lines/device_queue.h"
#include "host/lines/tty_line.h"
#include "host/lines/wall_clock.h"
#include "line/frame.h"
#include "line/trace.h"
#include "platform/sim/uart8250.h"
#include "tests/host/line_fixtures.h"
#include "tests/support/pty.h"

namespace {

// The wall clock, whose bounds a line keeps on its far end, is not the
// host's clock on the machine's scale (that counts from power-on), nor the
// machine's: neither stands for it.
static_assert(!std::is_convertible_v<host::WallTime, sim::HostTime>);
static_assert(!std::is_convertible_v<sim::HostTime, host::WallTime>);
static_assert(!std::is_convertible_v<host::WallTime, sim::MachineTime>);
static_assert(!std::is_same_v<host::WallTime, sim::HostTime>);

using linetest::send;
using linetest::Wired;

using linetest::loopback_socket;
using linetest::same_settings;
using linetest::set_divisor;
using testpty::Pty;

constexpr uint64_t MS = 1000000ull;

// Cooked, 2400 bit/s, echo on: nothing like what the line sets.
void set_distinctive(const Pty& pty) {
    int s = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(s, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST;
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    tcsetattr(s, TCSANOW, &t);
    ::close(s);
}

void reset_real_machine() {
    sim::MachineConfig config;
    config.clock = sim::ClockMode::Real;
    sim::machine_reset(config);
}

// Runs the machine until the pty's other side has n bytes, or half a second.
std::string read_from_line(Pty& pty, size_t n) {
    std::string got;
    sim::run_until(
        [&] {
            got += pty.drain();
            return got.size() >= n;
        },
        500 * MS);
    return got;
}

bool wire(Wired& w, std::unique_ptr<sim::SerialPeer> peer) {
    if (!peer) return false;
    w.uart = sim::uart_create(0x2F8, 3, "COM2");
    w.peer = std::move(peer);
    sim::uart_attach_peer(w.uart.get(), w.peer.get());
    return true;
}

// A fresh real-time machine with a UART whose line is the pty's slave side.
::testing::AssertionResult wire_tty(Wired& w, const Pty& pty) {
    reset_real_machine();
    std::string error;
    if (!wire(w, host::make_tty_peer(pty.path, error))) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// The same at 115,200 bit/s, 8 data bits, no parity, one stop bit.
::testing::AssertionResult wire_tty_fast(Wired& w, const Pty& pty) {
    if (pty.path.empty()) return ::testing::AssertionFailure() << "no pty";
    ::testing::AssertionResult wired = wire_tty(w, pty);
    if (!wired) return wired;
    sim::uart_write(*w.uart, 3, 0x03);
    set_divisor(*w.uart, 1);
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- opening

TEST(TtyLineOpen, RefusesWhatIsNoSerialDevice) {
    char dir[] = "/tmp/host-line-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/plain";
    std::ofstream(file) << "x";
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {std::string(dir) + "/ttyNONE", "no such device"},
        {file, "not a serial device"},
        {dir, "not a serial device"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(host::make_tty_peer(c.path, error), nullptr) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::remove(file.c_str());
    rmdir(dir);
}

TEST(TtyLineOpen, ABusyDeviceIsRefusedAndLeftAlone) {
    Pty pty({.nonblocking = true});
    ASSERT_FALSE(pty.path.empty());
    set_distinctive(pty);
    termios before = pty.settings();
    std::string error;
    {
        // Another program's lock on the device.
        int other = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(host::make_tty_peer(pty.path, error), nullptr);
        EXPECT_NE(error.find(pty.path + ": busy"), std::string::npos) << error;
        EXPECT_TRUE(same_settings(before, pty.settings()));
        ::close(other);
    }
    // The same device for a second COM port of this program, by its own
    // name or another: the message names the port that has it.
    char dir[] = "/tmp/host-line-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string alias = std::string(dir) + "/modem";
    ASSERT_EQ(symlink(pty.path.c_str(), alias.c_str()), 0);
    reset_real_machine();
    ASSERT_TRUE(host::com_wire(1, pty.path, error)) << error;
    for (const std::string& path : {pty.path, alias}) {
        error.clear();
        EXPECT_FALSE(host::com_wire(3, path, error)) << path;
        EXPECT_NE(error.find(path + ": already this program's COM1"), std::string::npos) << error;
        EXPECT_EQ(error.find("another program"), std::string::npos) << error;
    }
    EXPECT_EQ(host::open_host_lines(), 1u);
    host::com_unwire_all();
    auto again = host::make_tty_peer(pty.path, error);
    EXPECT_NE(again, nullptr) << "the lock outlived close(): " << error;
    if (again) again->close();
    std::remove(alias.c_str());
    rmdir(dir);
}

TEST(TcpLineOpen, ClearErrors) {
    // A port nobody listens on: bound, never listened, so a connect is refused.
    uint16_t port = 0;
    int s = loopback_socket(false, port);
    ASSERT_GE(s, 0);
    std::string refused = "127.0.0.1:" + std::to_string(port);
    struct Case {
        std::string address;
        const char* reason;
    } cases[] = {
        {refused, "connection refused"},         {"tcp:" + refused, "connection refused"},
        {"127.0.0.1", "not a TCP address"},      {"127.0.0.1:70000", "not a TCP address"},
        {"127.0.0.1:12ab", "not a TCP address"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(host::make_tcp_peer(c.address, error), nullptr) << c.address;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.address << ": " << error;
        std::string bare = c.address.rfind("tcp:", 0) == 0 ? c.address.substr(4) : c.address;
        EXPECT_NE(error.find(bare), std::string::npos) << error;
    }
    ::close(s);
}

// ------------------------------------------------------ settings of the line

TEST(TtyLine, RawWhileOpenAndPutBackAfterwards) {
    Pty pty({.nonblocking = true});
    ASSERT_FALSE(pty.path.empty());
    set_distinctive(pty);
    termios before = pty.settings();
    // Opened before the line is, so that its exclusiveness does not shut
    // this out: it looks at whether the device is exclusive.
    int watcher = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watcher, 0);
    auto exclusive = [watcher] {
        int on = -1;
        return ioctl(watcher, TIOCGEXCL, &on) == 0 ? on : -1;
    };
    ASSERT_EQ(exclusive(), 0);
    reset_real_machine();
    {
        Wired w;
        std::string error;
        ASSERT_TRUE(wire(w, host::make_tty_peer(pty.path, error))) << error;
        EXPECT_EQ(exclusive(), 1) << "others are not kept out";
        termios t = pty.settings();
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), (tcflag_t)CS8);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
        // The UART's rate as it stands: 9,600 bit/s at power-on.
        EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
        EXPECT_EQ(host::open_host_lines(), 1u);
    }
    EXPECT_EQ(host::open_host_lines(), 0u);
    EXPECT_TRUE(same_settings(before, pty.settings()));
    EXPECT_EQ(exclusive(), 0) << "the device was left exclusive";
    // A line dropped without close(), as when its owner gives up early: put
    // back all the same.
    {
        std::string error;
        std::shared_ptr<sim::Uart> uart = sim::uart_create(0x2F8, 3, "COM2");
        std::unique_ptr<sim::SerialPeer> peer = host::make_tty_peer(pty.path, error);
        ASSERT_NE(peer, nullptr) << error;
        sim::uart_attach_peer(uart.get(), peer.get());
        EXPECT_EQ(pty.settings().c_lflag & ICANON, 0u);
        peer.reset();
        sim::uart_destroy(uart);
    }
    EXPECT_TRUE(same_settings(before, pty.settings())) << "a dropped line left the device as it set it";
    EXPECT_EQ(exclusive(), 0) << "a dropped line left the device exclusive";
    ::close(watcher);
}

// Whatever LCR asks for, the line keeps working: a device that cannot take
// a framing (a pty takes only 8 data bits, no parity) still carries bytes.
TEST(TtyLine, AFramingTheDeviceRefusesKeepsTheLine) {
    Pty pty({.nonblocking = true});
    ASSERT_FALSE(pty.path.empty());
    Wired w;
    ASSERT_TRUE(wire_tty(w, pty));
    for (int lcr : {0x1A, 0x0B, 0x00, 0x2B, 0x07, 0x03}) {
        sim::uart_write(*w.uart, 3, (uint8_t)lcr);
        send(*w.uart, 0x15);
        EXPECT_EQ(read_from_line(pty, 1).size(), 1u) << "LCR " << lcr;
    }
    termios t = pty.settings();
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), (tcflag_t)CS8);
}

// The handshake's pattern: a byte at the operator's rate, a switch to
// 19,200 and the sync byte, a switch to 9,600 to hear the echo.
TEST(TtyLine, EachByteGoesOutAtTheRateSetBeforeIt) {
    Pty pty({.nonblocking = true});
    ASSERT_FALSE(pty.path.empty());
    Wired w;
    ASSERT_TRUE(wire_tty(w, pty));
    sim::uart_write(*w.uart, 3, 0x03);
    struct Step {
        uint8_t divisor;
        uint8_t byte;
        speed_t speed;
    } steps[] = {
        {2, 0x1B, B57600}, {6, 0x51, B19200}, {12, 0x00, B9600}, {1, 0x02, B115200}, {2, 0xA5, B57600},
    };
    for (const Step& s : steps) {
        set_divisor(*w.uart, s.divisor);
        // The change is on the line at once, before any byte after it.
        termios now = pty.settings();
        EXPECT_EQ(cfgetospeed(&now), s.speed) << (int)s.divisor;
        send(*w.uart, s.byte);
        std::string got = read_from_line(pty, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ((uint8_t)got[0], s.byte);
        termios t = pty.settings();
        EXPECT_EQ(cfgetospeed(&t), s.speed);
        EXPECT_EQ(cfgetispeed(&t), s.speed);
    }
}

// A burst the host hands over at once must reach the one-byte receiver one
// character time apart, or all but the last would be overrun.
TEST(TtyLine, ABurstFromTheDeviceArrivesWholeAndInOrder) {
    Pty pty({.nonblocking = true});
    Wired w;
    ASSERT_TRUE(wire_tty_fast(w, pty));
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += (char)(i * 7 + 3);
    ASSERT_EQ(::write(pty.master, burst.data(), burst.size()), (ssize_t)burst.size());
    std::string got;
    sim::run_until(
        [&] {
            if (sim::uart_read(*w.uart, 5) & UART_LSR_DR) got += (char)sim::uart_read(*w.uart, 0);
            return got.size() >= burst.size();
        },
        2000 * MS);
    EXPECT_EQ(got, burst);
    EXPECT_EQ(w.uart->overruns, 0u);
}

// The far end's XOFF came while the machine was held up (the host ran
// something else for half a millisecond) in the middle of a stream. When it
// runs again, the XOFF reaches the UART before what its transmitter then
// catches up on: a program that stops on it sends what an 8250 still holds
// (shift and holding register), not a room's worth of characters that the
// machine's clock had not reached when the host read the XOFF.
TEST(TtyLine, AnXoffThatCameWhileTheMachineWasHeldUpStopsTheStreamAtOnce) {
    Pty pty({.nonblocking = true});
    Wired w;
    ASSERT_TRUE(wire_tty_fast(w, pty));
    auto feed = [&] {
        if (sim::uart_read(*w.uart, 5) & UART_LSR_THRE) sim::uart_write(*w.uart, 0, 'a');
    };
    // A stream in full flow: the device has its room's worth ahead.
    ASSERT_TRUE(sim::run_until(
        [&] {
            feed();
            return w.uart->chars_sent >= 40;
        },
        500 * MS));
    ASSERT_EQ(::write(pty.master, "\x13", 1), 1);
    // Held up until the XOFF is there to be read (the pty's kernel worker
    // passes it on), and half a millisecond more.
    pollfd line{static_cast<host::DescriptorPeer*>(w.peer.get())->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&line, 1, 1000), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    const unsigned sent_before = w.uart->chars_sent;
    ASSERT_TRUE(sim::run_until(
        [&] {
            if (sim::uart_read(*w.uart, 5) & UART_LSR_DR) return true;
            feed();
            return false;
        },
        500 * MS));
    EXPECT_EQ((uint8_t)sim::uart_read(*w.uart, 0), 0x13);
    EXPECT_LE(w.uart->chars_sent - sent_before, 3u) << "characters started before the XOFF reached the UART";
}

TEST(TcpLine, BytesBothWays) {
    uint16_t port = 0;
    int ls = loopback_socket(true, port);
    ASSERT_GE(ls, 0);
    reset_real_machine();
    Wired w;
    std::string error;
    ASSERT_TRUE(wire(w, host::make_tcp_peer("tcp:127.0.0.1:" + std::to_string(port), error))) << error;
    int conn = ::accept(ls, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    fcntl(conn, F_SETFL, O_NONBLOCK);
    sim::uart_write(*w.uart, 3, 0x03);
    set_divisor(*w.uart, 1);
    std::string sent = "AT\r";
    for (char c : sent) send(*w.uart, (uint8_t)c);
    std::string far;
    sim::run_until(
        [&] {
            char b[64];
            ssize_t n = ::read(conn, b, sizeof b);
            if (n > 0) far.append(b, (size_t)n);
            return far.size() >= sent.size();
        },
        1000 * MS);
    EXPECT_EQ(far, sent);
    std::string answer = "OK\r\n";
    ASSERT_EQ(::write(conn, answer.data(), answer.size()), (ssize_t)answer.size());
    std::string got;
    sim::run_until(
        [&] {
            if (sim::uart_read(*w.uart, 5) & UART_LSR_DR) got += (char)sim::uart_read(*w.uart, 0);
            return got.size() >= answer.size();
        },
        1000 * MS);
    EXPECT_EQ(got, answer);
    ::close(conn);
    ::close(ls);
}

// -------------------------------------------------------- the device queue

// The room the UART is given ahead of the device's wire: 3 ms of line time
// and one character more, never fewer than two (one on the wire, one
// behind it) and never more than 11 (what may still follow an XOFF).
TEST(DeviceQueue, TheRoomIsThreeMillisecondsOfLineAndOneCharacterMore) {
    const struct {
        uint32_t rate; // 0: no rate
        unsigned room;
    } rows[] = {{0, 2}, {2400, 2}, {4800, 3}, {9600, 4}, {19200, 7}, {38400, 11}, {115200, 11}};
    for (const auto& r : rows)
        EXPECT_EQ(host::device_room(r.rate ? line::char_time_ns(r.rate, line::Framing()) : 0), r.room) << r.rate;
}

// A device that reports nothing (a pty; here no descriptor at all) still
// holds what its rate cannot have sent since it was handed over, counted in
// whole characters, the one on the wire among them. Kinder than a real
// device: this one starts on its wire the moment it is handed a character
// and keeps its exact rate, where an adapter holds bytes for its latency
// and a slow modem's clock runs late; what the estimate gives is only the
// least such a device can still hold.
TEST(DeviceQueue, WhatTheRateCannotHaveSentIsStillQueued) {
    host::DeviceQueue q;
    const uint64_t char_ns = 1 * MS;
    const sim::HostTime at(50 * MS);
    host::device_written(q, 5, at, char_ns);
    EXPECT_EQ(host::device_depth(q, -1, at, char_ns), 5u);
    EXPECT_EQ(host::device_depth(q, -1, at + 2500000, char_ns), 3u);
    // More handed over while some wait: they follow those on the wire.
    host::device_written(q, 2, at + 3 * MS, char_ns);
    EXPECT_EQ(host::device_depth(q, -1, at + 3 * MS, char_ns), 4u);
    EXPECT_EQ(host::device_depth(q, -1, at + 7 * MS, char_ns), 0u);
}

// A device whose own count fills the room and sends nothing is stuck after
// 5 s; one that sends a byte meanwhile, or whose count falls below the
// room, starts the wait again.
TEST(DeviceQueue, ADeviceThatSendsNothingForFiveSecondsIsStuck) {
    const uint64_t SECOND = 1000 * MS;
    const unsigned room = 7;
    const host::WallTime from(100 * SECOND);
    host::DeviceQueue q;
    q.reported = 9;
    EXPECT_EQ(host::device_look(q, 9, 0, 400, room, from), 9u);
    EXPECT_FALSE(host::device_stuck(q, from + 5 * SECOND - 1));
    EXPECT_TRUE(host::device_stuck(q, from + 5 * SECOND));

    q = host::DeviceQueue{};
    q.reported = 9;
    host::device_look(q, 9, 0, 400, room, from);
    q.reported = 8; // one byte left it
    host::device_look(q, 8, 0, 400, room, from + 3 * SECOND);
    EXPECT_FALSE(host::device_stuck(q, from + 5 * SECOND));
    EXPECT_TRUE(host::device_stuck(q, from + 8 * SECOND));

    q = host::DeviceQueue{};
    q.reported = 9;
    host::device_look(q, 9, 0, 400, room, from);
    q.reported = 3;
    host::device_look(q, 3, 0, 400, room, from + 1 * SECOND);
    EXPECT_FALSE(host::device_stuck(q, from + 6 * SECOND));
}

// ------------------------------------------------------------ ways to end

// The other end goes away: a message naming the line and why, exit 74.
TEST(DescriptorPeerDeathTest, ALineThatVanishesEndsTheProgramWithItsCode) {
    EXPECT_EXIT(
        {
            Pty pty({.nonblocking = true});
            reset_real_machine();
            Wired w;
            std::string error;
            if (!wire(w, host::make_tty_peer(pty.path, error))) std::exit(3);
            ::close(pty.master);
            pty.master = -1;
            sim::run_until([] { return false; }, 2000 * MS);
            std::exit(4);
        },
        ::testing::ExitedWithCode(74), "line /dev/pts/[0-9]+ lost: the other end hung up");
    EXPECT_EXIT(
        {
            uint16_t port = 0;
            int ls = loopback_socket(true, port);
            if (ls < 0) std::exit(3);
            reset_real_machine();
            Wired w;
            std::string error;
            if (!wire(w, host::make_tcp_peer("127.0.0.1:" + std::to_string(port), error))) std::exit(3);
            ::close(::accept(ls, nullptr, nullptr));
            sim::run_until([] { return false; }, 2000 * MS);
            std::exit(4);
        },
        ::testing::ExitedWithCode(74), "line tcp:127.0.0.1:[0-9]+ lost: the other end hung up");
}

// A far end of its own that writes 4 KB bursts every 100 ms: 0 when the
// UART heard the bytes the line took, in the order they were written. The
// program ending on the way is the fault looked for.
int bursts_with_pauses() {
    Pty pty({.nonblocking = true});
    Wired w;
    if (!wire_tty(w, pty)) return 3;
    sim::uart_write(*w.uart, 3, 0x03);
    set_divisor(*w.uart, 1);
    std::string sent;
    std::thread peer([&] {
        for (int burst = 0; burst < 20; ++burst) {
            char bytes[4096];
            for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = (char)((sent.size() + i) * 7 % 251);
            ssize_t n = ::write(pty.master, bytes, sizeof bytes);
            if (n > 0) sent.append(bytes, (size_t)n);
            timespec pause{0, 100 * 1000000};
            nanosleep(&pause, nullptr);
        }
    });
    std::string got;
    sim::run_until(
        [&] {
            if (sim::uart_read(*w.uart, 5) & UART_LSR_DR) got += (char)sim::uart_read(*w.uart, 0);
            return false;
        },
        2000 * MS);
    peer.join();
    if (got.empty()) return 4;
    return sent.compare(0, got.size(), got) == 0 ? 0 : 5;
}

// With nothing waiting, a raw pty's read gives 0: that is no hang-up.
TEST(DescriptorPeerDeathTest, APtyPeerWritingInBurstsIsNoHangUp) {
    EXPECT_EXIT(std::exit(bursts_with_pauses()), ::testing::ExitedWithCode(0), "");
}

void pass_on_to_default(int sig) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Killed by a signal, even when a later part of the host put its own
// handler in after the line was opened: the device is put back first.
TEST(TtyLineDeathTest, ASignalPutsTheDeviceBack) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        Pty pty({.nonblocking = true});
        ASSERT_FALSE(pty.path.empty());
        set_distinctive(pty);
        termios before = pty.settings();
        std::string slave = pty.path;
        EXPECT_EXIT(
            {
                reset_real_machine();
                Wired w;
                std::string error;
                if (!wire(w, host::make_tty_peer(slave, error))) std::exit(3);
                std::signal(sig, pass_on_to_default);
                // The program touches the UART: the line looks at the handlers again.
                sim::run_until(
                    [&] {
                        sim::uart_read(*w.uart, 5);
                        return false;
                    },
                    20 * MS);
                std::raise(sig);
                std::exit(4);
            },
            ::testing::KilledBySignal(sig), "");
        EXPECT_TRUE(same_settings(before, pty.settings())) << "signal " << sig;
    }
}

// ------------------------------------------------------------------ trace

TEST(Trace, OneGreppableLinePerEvent) {
    char path[] = "/tmp/host-line-trace-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string error;
    ASSERT_TRUE(line::trace_open(path, error)) << error;
    EXPECT_TRUE(line::trace_enabled());
    line::trace_byte("COM2", 'T', 0x51, 19200, 1234567890ull, false);
    line::trace_byte("COM2", 'R', 0x3F, 57600, 5ull * 1000000ull, true);
    line::trace_event("COM2", 12000000ull, "EVENT divisor 6 (19200 bit/s)");
    line::trace_event("COM2", 13000000ull, "overrun\nnow");
    line::trace_byte("COM2", 'R', 0x13, 9600, 14000000ull, false);
    line::trace_byte("COM2", 'R', 0x11, 9600, 15000000ull, true);  // garbled: no mark
    line::trace_byte("COM2", 'T', 0x13, 9600, 16000000ull, false); // sent: no mark
    line::trace_close();
    EXPECT_FALSE(line::trace_enabled());
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0][0], '#');
    // The program that wrote it and its version.
    EXPECT_EQ(lines[1].rfind("# written by ", 0), 0u) << lines[1];
    lines.erase(lines.begin() + 1);
    EXPECT_EQ(lines[1], "    1234.567 COM2 T 0x51 19200");
    EXPECT_EQ(lines[2], "       5.000 COM2 R 0x3F 57600 garbled");
    EXPECT_EQ(lines[3], "      12.000 COM2 EVENT divisor 6 (19200 bit/s)");
    EXPECT_EQ(lines[4], "      13.000 COM2 overrun now");
    EXPECT_EQ(lines[5], "      14.000 COM2 R 0x13 9600");
    EXPECT_EQ(lines[6], "      14.000 COM2 XOFF seen");
    EXPECT_EQ(lines[7], "      15.000 COM2 R 0x11 9600 garbled");
    EXPECT_EQ(lines[8], "      16.000 COM2 T 0x13 9600");
    std::remove(path);

    EXPECT_FALSE(line::trace_open("/nonexistent-dir/trace.txt", error));
    EXPECT_NE(error.find("/nonexistent-dir/trace.txt"), std::string::npos) << error;
}

} // namespace
