// Figures, not a test: the least host CPU that keeps a line fed at its bit
// rate over a pty while at most ROOM characters wait for the device, on
// this machine. A far end reads the pty's master side no faster than the
// rate; this process does nothing but what any program must do for such a
// line: sleep until the device has about two characters left, wake, and
// hand it what its wire sent meanwhile, in one write. What waits for the
// device is what still goes out after the far end's XOFF, so ROOM is the
// least count of bytes after an XOFF that goes with the figure.
//
//   build/tests/host/bench_wake_floor [RATE [SECONDS [ROOM...]]]
//
// RATE defaults to 115200, SECONDS (line time per room) to 10, ROOM to
// 8 11 13 16. For each room it prints the wakes per second, the CPU share
// of one core (user + system over wall, from getrusage) and the line use.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "line/clock.h"
#include "tests/support/pty.h"

namespace {

using line::monotonic_ns;

uint64_t cpu_ns() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (uint64_t)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000000ull +
           (uint64_t)(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1000ull;
}

// The far end: takes what its wire has carried by now, every half
// millisecond, and never more.
[[noreturn]] void far_end(int master, uint64_t char_ns) {
    const uint64_t start = monotonic_ns();
    uint64_t taken = 0;
    std::vector<char> buffer(4096);
    for (;;) {
        timespec pause{0, 500000};
        nanosleep(&pause, nullptr);
        const uint64_t due = (monotonic_ns() - start) / char_ns;
        while (taken < due) {
            size_t want = due - taken < buffer.size() ? (size_t)(due - taken) : buffer.size();
            ssize_t n = read(master, buffer.data(), want);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) _exit(0);
            if (n <= 0) break;
            taken += (uint64_t)n;
        }
    }
}

struct Figure {
    double wakes_per_s = 0, cpu_share = 0, line_use = 0;
};

Figure feed(unsigned rate, double seconds, unsigned room) {
    testpty::PtyOptions options;
    options.nonblocking = true;
    options.hold_slave = true;
    options.raw = true;
    testpty::Pty pty(options);
    if (!pty.ok()) {
        std::perror("bench_wake_floor: no pty");
        std::exit(1);
    }
    const int slave = pty.slave;
    const uint64_t char_ns = 10ull * 1000000000ull / rate; // 8N1
    pid_t child = fork();
    if (child == 0) {
        close(slave);
        far_end(pty.master, char_ns);
    }
    // The far end alone holds the master: it reads the end of the line
    // once this side closes the slave.
    close(pty.master);
    pty.master = -1;
    const unsigned low = 2; // one on the wire, one behind it
    const uint64_t duration = (uint64_t)(seconds * 1e9);
    std::vector<char> bytes(room, 'U');
    const uint64_t cpu_start = cpu_ns(), start = monotonic_ns();
    uint64_t wire_free = start, dry = 0, wakes = 0, now = start;
    while ((now = monotonic_ns()) - start < duration) {
        if (wire_free < now) {
            if (wakes > 0) dry += now - wire_free;
            wire_free = now;
        }
        const unsigned queued = (unsigned)((wire_free - now + char_ns - 1) / char_ns);
        if (queued < room) {
            const ssize_t n = write(slave, bytes.data(), room - queued);
            if (n > 0) wire_free += (uint64_t)n * char_ns;
        }
        const uint64_t wake_at = wire_free - low * char_ns;
        const uint64_t after = monotonic_ns();
        const uint64_t wait = wake_at > after ? wake_at - after : 0;
        timespec t{(time_t)(wait / 1000000000ull), (long)(wait % 1000000000ull)};
        pollfd p{slave, POLLIN, 0};
        ppoll(&p, 1, &t, nullptr);
        ++wakes;
    }
    const uint64_t wall = monotonic_ns() - start, cpu = cpu_ns() - cpu_start;
    close(pty.slave);
    pty.slave = -1;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    Figure f;
    f.wakes_per_s = (double)wakes * 1e9 / (double)wall;
    f.cpu_share = 100.0 * (double)cpu / (double)wall;
    f.line_use = 100.0 * (1.0 - (double)dry / (double)wall);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const unsigned rate = argc > 1 ? (unsigned)std::strtoul(argv[1], nullptr, 10) : 115200;
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 10.0;
    std::vector<unsigned> rooms;
    for (int i = 3; i < argc; ++i) rooms.push_back((unsigned)std::strtoul(argv[i], nullptr, 10));
    if (rooms.empty()) rooms = {8, 11, 13, 16};
    if (rate == 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_wake_floor [RATE [SECONDS [ROOM...]]]\n");
        return 2;
    }
    std::printf("feeding a pty at %u bit/s for %.0f s of line time per room\n", rate, seconds);
    for (unsigned room : rooms) {
        if (room < 3) continue;
        const Figure f = feed(rate, seconds, room);
        std::printf("  room %2u characters: %5.0f wakes/s, CPU %4.1f%% of one core, line use %.2f%%\n", room,
                    f.wakes_per_s, f.cpu_share, f.line_use);
        std::fflush(stdout);
    }
    return 0;
}
