// A UART's line on a real serial device or a pty: the device held for this
// program alone, set to the UART's bit rate and framing, DTR and RTS as MCR
// says, and put back as it was found however the program ends.
#include "host/tty_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "host/ending.h"
#include "host/host_line.h"
#include "line/frame.h"
#include "line/tty_rate.h"
#include "line/tty_speed.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"

namespace sim {


namespace {

// What a signal handler needs to put a device back: plain data only.
struct SavedDevice {
    volatile sig_atomic_t active = 0;
    int fd = -1;
    char owner[16] = {};   // how this program names the line ("COM1"), for messages
    termios settings{};
    int modem_lines = 0;
    bool have_modem_lines = false;
    bool was_exclusive = false;
};

constexpr int MAX_DEVICES = 8;
SavedDevice saved_devices[MAX_DEVICES];

bool exit_hook_installed = false;

void put_back(SavedDevice& d) {
    if (!d.active) return;
    d.active = 0;
    tcsetattr(d.fd, TCSANOW, &d.settings);
    if (d.have_modem_lines) ioctl(d.fd, TIOCMSET, &d.modem_lines);
    if (!d.was_exclusive) ioctl(d.fd, TIOCNXCL);
}

void put_back_all() {
    for (SavedDevice& d : saved_devices) put_back(d);
}

void at_exit() { put_back_all(); }

} // namespace

// Other parts of the host (the terminal) install their own handlers after
// the lines are wired; ours go in front of theirs and then hand on to them.
void tty_guard_signals() {
    ending_at_signal(put_back_all);
    if (!exit_hook_installed) {
        exit_hook_installed = true;
        std::atexit(at_exit);
    }
}

namespace {

// What the device has taken and not yet sent is waited for as long as it
// takes at the line's rate, and a margin, no longer: a device whose output
// is stuck (a hung adapter, a port held off) must not keep the program.
constexpr uint64_t DRAIN_MARGIN_NS = 500000000;
constexpr long DRAIN_POLL_NS = 2000000;

uint64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

// True once the device's output has all gone; false when it has not gone
// within the bound, or the device cannot say.
bool drain_within_bound(int fd, uint32_t rate, const Framing& framing) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
    uint64_t deadline = monotonic_ns() + (uint64_t)(queued > 0 ? queued : 0) * char_time_ns(rate, framing) +
                        DRAIN_MARGIN_NS;
    while (queued > 0) {
        if (monotonic_ns() >= deadline) return false;
        timespec pause{0, DRAIN_POLL_NS};
        nanosleep(&pause, nullptr);
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
    }
    // What is left sits in the UART's own FIFO; the driver bounds that wait.
    while (tcdrain(fd) != 0 && errno == EINTR) {}
    return true;
}

class TtyLine : public HostLine {
public:
    TtyLine(int fd, const std::string& path, int slot) : HostLine(fd, path), slot_(slot) {}

    void attach(Uart* uart) override {
        HostLine::attach(uart);
        apply(uart_bit_rate(uart), uart_framing(uart));
    }

    void from_pc(uint8_t byte, uint32_t bit_rate, const Framing& framing, uint64_t start_ns) override {
        guard_once();
        if (bit_rate != rate_ || !same(framing, framing_)) change(bit_rate, framing);
        HostLine::from_pc(byte, bit_rate, framing, start_ns);
    }

    void pc_rate(uint32_t bit_rate, uint64_t) override {
        if (bit_rate != rate_) change(bit_rate, framing_);
    }

    void line_control(bool dtr, bool rts, uint64_t) override {
        if (closed() || !saved_devices[slot_].have_modem_lines) return;
        set_line(TIOCM_DTR, dtr);
        set_line(TIOCM_RTS, rts);
    }

    void advance(uint64_t now) override {
        guard_once();
        HostLine::advance(now);
    }

protected:
    void restore() override {
        // What the device will not send is discarded: it must not go out
        // later at the settings put back.
        if (!drain_within_bound(fd(), rate_, framing_)) tcflush(fd(), TCOFLUSH);
        put_back(saved_devices[slot_]);
        flock(fd(), LOCK_UN);
    }

    bool hung_up_on_empty_read() override {
        pollfd p{fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

private:
    static bool same(const Framing& a, const Framing& b) {
        return a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits;
    }

    void guard_once() {
        if (guarded_) return;
        guarded_ = true;
        tty_guard_signals();
    }

    // Bytes already handed to the device were sent before the change: they
    // go out at the old settings, the ones after it at the new.
    void change(uint32_t rate, const Framing& framing) {
        if (closed()) return;
        if (!flush_out_blocking()) return;
        // A device that does not send what it has gets the new settings anyway.
        drain_within_bound(fd(), rate_, framing_);
        apply(rate, framing);
    }

    void apply(uint32_t rate, const Framing& framing) {
        if (closed()) return;
        termios t;
        if (tcgetattr(fd(), &t) != 0) line_lost(std::string("cannot read its settings: ") + std::strerror(errno));
        cfmakeraw(&t);
        t.c_iflag &= (tcflag_t) ~(IXON | IXOFF | IXANY | INPCK);
        t.c_iflag |= IGNBRK;
        t.c_cflag &= (tcflag_t) ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        t.c_cflag |= CLOCAL | CREAD;
        switch (framing.data_bits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
        }
        switch (framing.parity) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 4: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
        }
        if (framing.stop_bits >= 2) t.c_cflag |= CSTOPB;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        speed_t sp = tty_speed_of(rate);
        bool custom = rate != 0 && sp == B0;
        if (sp != B0) {
            cfsetispeed(&t, sp);
            cfsetospeed(&t, sp);
        }
        // A divisor of 0 sends nothing useful; the device keeps its last rate.
        if (tcsetattr(fd(), TCSANOW, &t) != 0) {
            // Some devices (a pty) take only 8 data bits and no parity:
            // the bytes still pass, framed as the device can.
            t.c_cflag &= (tcflag_t) ~(CSIZE | PARENB | PARODD | CMSPAR);
            t.c_cflag |= CS8;
            if (tcsetattr(fd(), TCSANOW, &t) != 0) line_lost(std::string("cannot set it up: ") + std::strerror(errno));
        }
        if (custom) tty_set_custom_rate(fd(), rate);
        rate_ = rate;
        framing_ = framing;
    }

    void set_line(int bit, bool on) {
        int bits = bit;
        if (ioctl(fd(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
        if (errno == ENOTTY || errno == EINVAL) return;
        if (errno == EIO || errno == ENXIO || errno == ENODEV) line_lost(std::string("modem lines: ") + std::strerror(errno));
    }

    int slot_;
    uint32_t rate_ = 0;
    Framing framing_{};
    bool guarded_ = false;
};

} // namespace

// Opening a serial device can raise DTR and RTS on real hardware, so what
// the name alone tells is checked first.
bool check_tty_path(const std::string& path, std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR) error = path + ": no such device";
        else if (e == EACCES) error = path + ": permission denied";
        else error = path + ": cannot use it: " + std::strerror(e);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + ": not a serial device (a directory)";
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        error = path + ": not a serial device (not a terminal)";
        return false;
    }
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        error = path + ": permission denied";
        return false;
    }
    return true;
}

std::unique_ptr<SerialPeer> make_tty_peer(const std::string& path, std::string& error, const std::string& owner) {
    // Held by this program already, under this name or another: the lock
    // would call it another program's.
    struct stat wanted;
    if (::stat(path.c_str(), &wanted) == 0 && S_ISCHR(wanted.st_mode)) {
        for (const SavedDevice& d : saved_devices) {
            struct stat held;
            if (!d.active || fstat(d.fd, &held) != 0 || held.st_rdev != wanted.st_rdev) continue;
            if (d.owner[0])
                error = path + ": already this program's " + d.owner + ": give each COM port a line of its own";
            else
                error = path + ": already open in this program";
            return nullptr;
        }
    }
    int slot = -1;
    for (int i = 0; i < MAX_DEVICES; ++i) {
        if (!saved_devices[i].active) { slot = i; break; }
    }
    if (slot < 0) {
        error = path + ": too many serial devices open";
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT) error = path + ": no such device";
        else if (e == EACCES || e == EPERM) error = path + ": permission denied";
        else if (e == EBUSY) error = path + ": busy: another program has it open";
        else if (e == EISDIR) error = path + ": not a serial device (a directory)";
        else error = path + ": cannot open: " + std::strerror(e);
        return nullptr;
    }
    if (!isatty(fd)) {
        ::close(fd);
        error = path + ": not a serial device (not a terminal)";
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) error = path + ": busy: another program is using it";
        else error = path + ": cannot lock it: " + std::strerror(e);
        return nullptr;
    }
    SavedDevice& d = saved_devices[slot];
    if (tcgetattr(fd, &d.settings) != 0) {
        int e = errno;
        ::close(fd);
        error = path + ": cannot read its settings: " + std::strerror(e);
        return nullptr;
    }
    d.fd = fd;
    std::snprintf(d.owner, sizeof d.owner, "%s", owner.c_str());
    d.have_modem_lines = ioctl(fd, TIOCMGET, &d.modem_lines) == 0;
    int excl = 0;
#ifdef TIOCGEXCL
    d.was_exclusive = ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0;
#else
    d.was_exclusive = false;
#endif
    // Others are kept out (root is not, hence the lock as well).
    ioctl(fd, TIOCEXCL);
    d.active = 1;
    tty_guard_signals();
    return std::make_unique<TtyLine>(fd, path, slot);
}

} // namespace sim
