// A UART's line on a real serial device or a pty: the device held for this
// program alone, set to the UART's bit rate and framing, DTR and RTS as MCR
// says, and put back as it was found however the program ends.
#include "host/lines/tty_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/ending/signal_put_back.h"
#include "host/lines/descriptor_peer.h"
#include "line/frame.h"
#include "line/framing.h"
#include "tty/tty_open.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"

namespace host {

namespace {

// What a signal handler needs to put a device back: plain data only.
struct SavedDevice {
    volatile sig_atomic_t active = 0;
    char owner[16] = {}; // how this program names the line ("COM1"), for messages
    tty::TtyFound found;
    volatile uint64_t char_ns = 0; // a character's time at the settings the device has
};

constexpr int MAX_DEVICES = 8;
SavedDevice saved_devices[MAX_DEVICES];

bool exit_hook_installed = false;

void put_back(SavedDevice& d) {
    if (!d.active) return;
    d.active = 0;
    tty::tty_put_back(d.found);
}

// What the device will not send within the bound is discarded: it must not
// go out later at the settings put back.
void empty_device(int fd, uint64_t char_ns) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    if (!tty::tty_drain_until(fd, (wall_now() + drain_bound_ns((uint64_t)queued, char_ns)).ns))
        tcflush(fd, TCOFLUSH);
}

// A signal or an exit that came before the line was closed: the device
// empties as it does when the line closes (all but the line's own bytes,
// which only the line can reach), and is put back.
void put_back_all() {
    for (SavedDevice& d : saved_devices) {
        if (!d.active) continue;
        empty_device(d.found.fd, d.char_ns);
        put_back(d);
    }
}

void at_exit() { put_back_all(); }

} // namespace

// Other parts of the host (the terminal) install their own handlers after
// the lines are wired; ours go in front of theirs and then hand on to them.
void tty_guard_signals() {
    put_back_at_signal(put_back_all);
    if (!exit_hook_installed) {
        exit_hook_installed = true;
        std::atexit(at_exit);
    }
}

namespace {

class TtyLine : public DescriptorPeer {
public:
    TtyLine(int fd, const std::string& path, int slot) : DescriptorPeer(fd, path), slot_(slot) {}
    // The base destructor cannot reach this class's restore(): close here.
    ~TtyLine() override { close(); }

    void attach(sim::Uart* uart) override {
        DescriptorPeer::attach(uart);
        apply(sim::uart_bit_rate(uart), sim::uart_framing(uart));
    }

    void from_pc(uint8_t byte, uint32_t bit_rate, const line::Framing& framing, sim::MachineTime start) override {
        guard_once();
        if (bit_rate != rate_ || framing != framing_) change(bit_rate, framing);
        DescriptorPeer::from_pc(byte, bit_rate, framing, start);
    }

    void pc_rate(uint32_t bit_rate, sim::MachineTime) override {
        if (bit_rate != rate_) change(bit_rate, framing_);
    }

    void line_control(bool dtr, bool rts, sim::MachineTime) override {
        if (!live() || !saved_devices[slot_].found.have_modem_lines) return;
        set_line(TIOCM_DTR, dtr);
        set_line(TIOCM_RTS, rts);
    }

    void advance(sim::MachineTime now) override {
        guard_once();
        DescriptorPeer::advance(now);
    }

protected:
    void restore(bool all_sent) override {
        // What the device did not send is discarded: it must not go out
        // later at the settings put back.
        if (!all_sent) tcflush(fd(), TCOFLUSH);
        put_back(saved_devices[slot_]);
        flock(fd(), LOCK_UN);
    }

    bool device_sent(WallTime deadline) override { return tty::tty_drain_until(fd(), deadline.ns); }

    bool hung_up_on_empty_read() override {
        pollfd p{fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

private:
    void guard_once() {
        if (guarded_) return;
        guarded_ = true;
        tty_guard_signals();
    }

    // Bytes already handed to the device were sent before the change: they
    // go out at the old settings, the ones after it at the new.
    void change(uint32_t rate, const line::Framing& framing) {
        if (!live()) return;
        // A device that does not send what it has gets the new settings anyway.
        std::string why;
        if (drain(why) == Drained::Gone) {
            line_lost(why);
            return;
        }
        apply(rate, framing);
    }

    void apply(uint32_t rate, const line::Framing& framing) {
        if (!live()) return;
        std::string error;
        if (!tty::tty_set_raw(fd(), rate, framing, error)) {
            line_lost(error);
            return;
        }
        rate_ = rate;
        framing_ = framing;
        saved_devices[slot_].char_ns = rate ? line::char_time_ns(rate, framing) : 0;
    }

    void set_line(int bit, bool on) {
        int bits = bit;
        if (ioctl(fd(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
        if (errno == ENOTTY || errno == EINVAL) return;
        if (errno == EIO || errno == ENXIO || errno == ENODEV)
            line_lost(std::string("modem lines: ") + std::strerror(errno));
    }

    int slot_;
    uint32_t rate_ = 0;
    line::Framing framing_{};
    bool guarded_ = false;
};

} // namespace

std::unique_ptr<sim::SerialPeer> make_tty_peer(const std::string& path, std::string& error, const std::string& owner) {
    // Held by this program already, under this name or another: the lock
    // would call it another program's.
    struct stat wanted;
    if (::stat(path.c_str(), &wanted) == 0 && S_ISCHR(wanted.st_mode)) {
        for (const SavedDevice& d : saved_devices) {
            struct stat held;
            if (!d.active || fstat(d.found.fd, &held) != 0 || held.st_rdev != wanted.st_rdev) continue;
            if (d.owner[0])
                error = path + ": already this program's " + d.owner + ": give each COM port a line of its own";
            else error = path + ": already open in this program";
            return nullptr;
        }
    }
    int slot = -1;
    for (int i = 0; i < MAX_DEVICES; ++i) {
        if (!saved_devices[i].active) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        error = path + ": too many serial devices open";
        return nullptr;
    }
    SavedDevice& d = saved_devices[slot];
    if (tty::tty_open_exclusive(path, d.found, error) < 0) return nullptr;
    std::snprintf(d.owner, sizeof d.owner, "%s", owner.c_str());
    d.active = 1;
    tty_guard_signals();
    return std::make_unique<TtyLine>(d.found.fd, path, slot);
}

} // namespace host
