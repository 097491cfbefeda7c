// A serial device whose output never leaves: what the program wrote sits in
// the device's queue, a drain waits for it for ever, and only a flush of the
// output empties it (a USB adapter whose chip has hung, a port held by flow
// control). Made from a pty by standing in front of the C library's calls
// for that one device; every other call goes through.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "host/lines/descriptor_peer.h"
#include "host/lines/tty_line.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"
#include "tests/host/line_fixtures.h"
#include "tests/support/pty.h"

namespace {

std::atomic<int> stuck_fd{-1};
std::atomic<int> stuck_bytes{0};
std::atomic<bool> output_flushed{false};

template <typename Fn>
Fn next_definition(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int tcdrain(int fd) {
    while (fd == stuck_fd && stuck_bytes > 0) pause();
    static auto next = next_definition<int (*)(int)>("tcdrain");
    return next(fd);
}

extern "C" int tcflush(int fd, int queue) noexcept {
    if (fd == stuck_fd && (queue == TCOFLUSH || queue == TCIOFLUSH)) {
        stuck_bytes = 0;
        output_flushed = true;
        // Said where a parent sees it, also from a signal handler.
        const char said[] = "stuck output discarded\n";
        ssize_t ignored = write(2, said, sizeof said - 1);
        (void)ignored;
    }
    static auto next = next_definition<int (*)(int, int)>("tcflush");
    return next(fd, queue);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (fd == stuck_fd && request == TIOCOUTQ) {
        *static_cast<int*>(arg) = stuck_bytes;
        return 0;
    }
    static auto next = next_definition<int (*)(int, unsigned long, ...)>("ioctl");
    return next(fd, request, arg);
}

namespace {

constexpr uint64_t MS = 1000000ull;

using linetest::same_settings;
using linetest::set_divisor;
using testpty::Pty;

// How the program is to meet the stuck device.
enum class Then { Leave, ChangeRate, Signal, Exit };

// In a child of its own: 0 when the program got past the stuck device as
// asked; the child is ended by its alarm when it hangs there.
// A real-time machine with COM2 on the pty at 9,600 bit/s, 8N1, whose
// device sends nothing more from here on.
struct StuckLine {
    std::unique_ptr<sim::SerialPeer> peer;
    std::shared_ptr<sim::Uart> uart;
};

bool wire_a_stuck_line(const std::string& slave, StuckLine& line) {
    sim::MachineConfig config;
    config.clock = sim::ClockMode::Real;
    sim::machine_reset(config);
    std::string error;
    line.peer = host::make_tty_peer(slave, error);
    if (!line.peer) return false;
    line.uart = sim::uart_create(0x2F8, 3, "COM2");
    sim::uart_attach_peer(line.uart.get(), line.peer.get());
    sim::uart_write(*line.uart, 3, 0x03);
    set_divisor(*line.uart, 12);
    stuck_fd = static_cast<host::DescriptorPeer*>(line.peer.get())->fd();
    stuck_bytes = 200;
    return true;
}

int meet_a_stuck_device(const std::string& slave, Then then) {
    alarm(10);
    StuckLine line;
    if (!wire_a_stuck_line(slave, line)) return 3;
    std::unique_ptr<sim::SerialPeer>& peer = line.peer;
    std::shared_ptr<sim::Uart>& uart = line.uart;
    sim::uart_write(*uart, 0, 'A');
    sim::run_until([] { return false; }, 20 * MS);
    if (then == Then::ChangeRate) {
        set_divisor(*uart, 1);
        // The new rate is on the device, and the line still works.
        termios t{};
        tcgetattr(static_cast<host::DescriptorPeer*>(peer.get())->fd(), &t);
        if (cfgetospeed(&t) != B115200) return 5;
    }
    // Ended before the line is closed: by a signal, or by exit (which
    // leaves the line open: the stack is not unwound).
    if (then == Then::Signal) raise(SIGTERM);
    if (then == Then::Exit) std::exit(0);
    peer->close();
    if (then == Then::Leave && !output_flushed) return 4;
    if (host::open_host_lines() != 0) return 6;
    sim::uart_destroy(uart);
    return 0;
}

// In a child of its own: a program that goes on writing THR while the
// device takes nothing. The UART waits for the device as for a slow line,
// and after a bound the line is lost; the child never gets past the loop.
int keep_sending_to_a_stuck_device(const std::string& slave) {
    alarm(30);
    StuckLine line;
    if (!wire_a_stuck_line(slave, line)) return 3;
    sim::Uart* uart = line.uart.get();
    // As the run ends, how many characters the UART took for the line: none,
    // not even one as the line was found lost.
    static sim::Uart* sending = uart;
    sim::set_run_stop([](int code, const std::string&) {
        std::fprintf(stderr, "the UART sent %u characters\n", (unsigned)sending->chars_sent);
        std::exit(code);
    });
    for (int i = 0; i < 100; ++i) {
        sim::run_until([&] { return (sim::uart_read(*uart, 5) & UART_LSR_THRE) != 0; }, 20000 * MS);
        sim::uart_write(*uart, 0, 'A');
    }
    return 7;
}

// Leaving gives up waiting for what the device will never send, discards it,
// and puts the device back; a rate change waits no longer than leaving does.
// A signal or an exit that ends the program with the line still open
// empties the device the same way before it is put back: what it did not
// send must not go out later at the settings put back.
TEST(StuckDeviceDeathTest, TheProgramGetsPastIt) {
    struct Case {
        const char* what;
        Then then;
        bool by_signal;
    } cases[] = {
        {"leaving", Then::Leave, false},
        {"changing the rate", Then::ChangeRate, false},
        {"a signal", Then::Signal, true},
        {"exit with the line open", Then::Exit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty({.nonblocking = true});
        ASSERT_FALSE(pty.path.empty());
        termios before = pty.settings();
        std::string slave = pty.path;
        if (c.by_signal)
            EXPECT_EXIT(std::exit(meet_a_stuck_device(slave, c.then)), ::testing::KilledBySignal(SIGTERM),
                        "stuck output discarded");
        else
            EXPECT_EXIT(std::exit(meet_a_stuck_device(slave, c.then)), ::testing::ExitedWithCode(0),
                        "stuck output discarded");
        EXPECT_TRUE(same_settings(before, pty.settings()));
    }
}

} // namespace

namespace {

// The device takes nothing while the program has more to send: its
// transmitter holds THR (THRE stays clear), and within the bound the run
// ends with the line lost, the device put back as it was found.
TEST(StuckDeviceDeathTest, AProgramThatKeepsSendingEndsWithTheLineLost) {
    Pty pty({.nonblocking = true});
    ASSERT_FALSE(pty.path.empty());
    termios before = pty.settings();
    std::string slave = pty.path;
    EXPECT_EXIT(std::exit(keep_sending_to_a_stuck_device(slave)), ::testing::ExitedWithCode(74),
                "line /dev/pts/[0-9]+ lost: the device has sent nothing for 5 s, 200 bytes waiting in it(.|\n)*"
                "the UART sent 0 characters");
    EXPECT_TRUE(same_settings(before, pty.settings()));
}

} // namespace
