// A pseudo-terminal pair for the tests: the test holds the master, as the
// far end of a serial line or the user at a terminal would, and the program
// under test opens the slave by its name or is handed it. Neither side is
// passed on to a program the test starts (close-on-exec): a program that
// held the master would keep the line up after the test let go of it.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace testpty {

struct PtyOptions {
    bool nonblocking = false; // reads of the master return at once
    bool hold_slave = false;  // the test keeps the slave open too (Pty::slave)
    // Raw before anyone opens it: a pty in its first, cooked mode echoes and
    // translates what it carries.
    bool raw = false;
};

struct Pty {
    int master = -1;
    int slave = -1;   // open only with hold_slave
    std::string path; // the slave's name; empty when no pty could be had

    explicit Pty(PtyOptions o = {}) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (o.nonblocking ? O_NONBLOCK : 0));
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        const char* name = ptsname(master);
        if (!name) return;
        if (o.raw) {
            int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (s < 0) return;
            termios t{};
            bool made = tcgetattr(s, &t) == 0;
            if (made) {
                cfmakeraw(&t);
                made = tcsetattr(s, TCSANOW, &t) == 0;
            }
            ::close(s);
            if (!made) return;
        }
        if (o.hold_slave) {
            slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (slave < 0) return;
        }
        path = name;
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return !path.empty(); }

    // The line's settings as they stand, read through the master.
    termios settings() const {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }

    // What has reached the master, read until nothing more has come for
    // quiet_ms (0: what is there now). What the slave's side writes reaches
    // the master a moment later, not at once.
    std::string drain(int quiet_ms = 0) const {
        std::string got;
        char buf[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, quiet_ms) <= 0 || !(p.revents & POLLIN)) return got;
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return got;
            got.append(buf, (size_t)n);
        }
    }
};

} // namespace testpty
