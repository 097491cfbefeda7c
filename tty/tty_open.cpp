// Opening a serial device exclusively and raw, and putting it back.
#include "tty/tty_open.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "line/frame.h"
#include "line/parity.h"
#include "tty/tty_advice.h"
#include "tty/tty_rate.h"
#include "tty/tty_speed.h"
#include "line/clock.h"

namespace tty {

namespace {

// Takes a serial device over and gives it back. Opening fills a TtyFound with the settings, modem
// lines and exclusiveness seen before anything is changed, and tty_put_back later applies that
// record. In between, tty_set_raw builds the new settings on top of the current ones and sends a
// rate without a speed constant through a separate call. Output still queued should be drained
// before the settings are put back, because they are changed at once without waiting for it.
constexpr uint64_t DRAIN_MARGIN_NS = 500000000;
constexpr int DRAIN_POLL_MS = 2;

} // namespace

bool tty_check_path(const std::string& path, std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // errno is saved first, because building the message makes system calls that may change
        // it.
        int e = errno;
        if (e == ENOENT || e == ENOTDIR) error = tty_missing_message(path);
        else if (e == EACCES) error = tty_permission_message(path);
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
    // access judges by the real user, not the effective one.
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        error = tty_permission_message(path);
        return false;
    }
    return true;
}

int tty_open_exclusive(const std::string& path, TtyFound& found, std::string& error) {
    // O_NOCTTY keeps the device from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier signal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT || e == ENXIO || e == ENODEV) error = tty_missing_message(path);
        else if (e == EACCES || e == EPERM) error = tty_permission_message(path);
        else if (e == EBUSY) error = tty_busy_message(path);
        else if (e == EISDIR) error = path + ": not a serial device (a directory)";
        else error = path + ": cannot open: " + std::strerror(e);
        return -1;
    }
    if (!isatty(fd)) {
        ::close(fd);
        error = path + ": not a serial device (not a terminal)";
        return -1;
    }
    // LOCK_NB makes a held lock fail at once. The lock is advisory, so it keeps out only programs
    // that also ask for it. Closing the descriptor on a later failure releases it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) error = tty_busy_message(path);
        else error = path + ": cannot lock it: " + std::strerror(e);
        return -1;
    }
    // Collected in a local, so the caller's found is untouched unless everything succeeds.
    TtyFound f;
    if (tcgetattr(fd, &f.settings) != 0) {
        int e = errno;
        ::close(fd);
        error = path + ": cannot read its settings: " + std::strerror(e);
        return -1;
    }
    f.fd = fd;
    // A pty has no modem lines; the flag then keeps tty_put_back from setting any.
    f.have_modem_lines = ioctl(fd, TIOCMGET, &f.modem_lines) == 0;
#ifdef TIOCGEXCL
    int excl = 0;
    // This must be read before TIOCEXCL below, or it would report this program's own setting.
    f.was_exclusive = ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0;
#endif
    // Others are kept out (root is not, hence the lock as well).
    ioctl(fd, TIOCEXCL);
    found = f;
    return fd;
}

void tty_raw_settings(termios& t, uint32_t rate, const line::Framing& framing) {
    cfmakeraw(&t);
    t.c_iflag &= (tcflag_t) ~(IXON | IXOFF | IXANY | INPCK);
    // cfmakeraw clears IGNBRK, so this has to come after it. With it set, a break on the line is
    // dropped and does not arrive as a zero byte.
    t.c_iflag |= IGNBRK;
    // The bits of the device's earlier framing go first, since the lines below only add bits.
    t.c_cflag &= (tcflag_t) ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line; without CREAD nothing would be received.
    t.c_cflag |= CLOCAL | CREAD;
    switch (framing.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    // PARODD is odd, or with CMSPAR a bit stuck at 1 (mark).
    const line::ParityRule& parity = line::parity_rule(framing.parity);
    // PARENB alone is even parity; with CMSPAR but not PARODD the bit is stuck at 0 (space).
    if (parity.present) t.c_cflag |= PARENB;
    if (parity.present && parity.one) t.c_cflag |= PARODD;
    if (parity.present && parity.fixed) t.c_cflag |= CMSPAR;
    if (framing.stop_bits >= 2) t.c_cflag |= CSTOPB;
    // With both at zero a read returns at once, so a result of 0 means nothing has arrived, not
    // end of file.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t sp = tty_speed_of(rate);
    // Setting B0 as the output speed would hang up the line. A rate of 0 also ends here and keeps
    // the present speed.
    if (sp != B0) {
        cfsetispeed(&t, sp);
        cfsetospeed(&t, sp);
    }
}

bool tty_set_raw(int fd, uint32_t rate, const line::Framing& framing, std::string& error) {
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        error = std::string("cannot read its settings: ") + std::strerror(errno);
        return false;
    }
    tty_raw_settings(t, rate, framing);
    // For example, 12800 (115200 / 9) has no constant and counts as custom, while 0 does not.
    bool custom = rate != 0 && tty_speed_of(rate) == B0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        // Some devices (a pty) take only 8 data bits and no parity: the
        // bytes still pass, framed as the device can.
        t.c_cflag &= (tcflag_t) ~(CSIZE | PARENB | PARODD | CMSPAR);
        t.c_cflag |= CS8;
        if (tcsetattr(fd, TCSANOW, &t) != 0) {
            error = std::string("cannot set it up: ") + std::strerror(errno);
            return false;
        }
    }
    // This has to follow tcsetattr, which would otherwise write the old speed over the custom
    // rate.
    if (custom) tty_set_custom_rate(fd, rate);
    return true;
}

void tty_put_back(const TtyFound& found) {
    tcsetattr(found.fd, TCSANOW, &found.settings);
    if (found.have_modem_lines) ioctl(found.fd, TIOCMSET, &found.modem_lines);
    if (!found.was_exclusive) ioctl(found.fd, TIOCNXCL);
}

bool tty_drain_until(int fd, uint64_t deadline_ns) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
    // The queue is polled every 2 ms because tcdrain takes no deadline.
    while (queued > 0) {
        if (line::monotonic_ns() >= deadline_ns) return false;
        ::poll(nullptr, 0, DRAIN_POLL_MS);
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
    }
    // What is left sits in the UART's own FIFO; the driver bounds that wait.
    while (tcdrain(fd) != 0 && errno == EINTR) {}
    return true;
}

bool tty_drain_within_bound(int fd, uint32_t rate, const line::Framing& framing) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
    // The limit is the queue's sending time plus half a second: 960 bytes of 10 bits each at 9600
    // take one second, so the wait ends after about 1.5 seconds.
    return tty_drain_until(fd, line::monotonic_ns() +
                                   (uint64_t)(queued > 0 ? queued : 0) * line::char_time_ns(rate, framing) +
                                   DRAIN_MARGIN_NS);
}

} // namespace tty
