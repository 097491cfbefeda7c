// A serial device or pty held for this program alone: what its name tells
// before it is opened, opening it exclusively, setting it raw at a rate and
// framing, and putting it back as it was found. Both ends of a line use it:
// orv for a COM port's device, orv-modem for its own.
#pragma once
#include <cstdint>
#include <string>
#include <termios.h>

#include "line/framing.h"

namespace tty {

// How the device was found: plain data, so that a signal handler can put it
// back.
struct TtyFound {
    int fd = -1;
    termios settings{};
    int modem_lines = 0;
    bool have_modem_lines = false;
    bool was_exclusive = false;
};

// What can be found wrong with the path without opening anything (opening a
// serial device can raise DTR and RTS on real hardware); false with the
// reason, the path first.
bool tty_check_path(const std::string& path, std::string& error);

// Opens path non-blocking, makes sure it is a terminal, locks it against
// other programs (TIOCEXCL and an flock, which also keeps out root) and
// notes how it was found in found. The descriptor, or -1 with the reason,
// the path first; nothing of the device is changed then.
int tty_open_exclusive(const std::string& path, TtyFound& found, std::string& error);

// What tty_set_raw makes of a device's settings t: raw at rate and framing.
// A rate with no speed constant of its own leaves t's speed as it was;
// tty_set_raw gives the device that rate by itself.
void tty_raw_settings(termios& t, uint32_t rate, const line::Framing& framing);

// Raw at rate (0: the rate it has) and framing: no echo, no translation, no
// flow control of the device's own, reads that never wait. A device that
// takes only 8 data bits and no parity (a pty) gets those. False with what
// failed.
bool tty_set_raw(int fd, uint32_t rate, const line::Framing& framing, std::string& error);

// Settings, modem lines and exclusiveness as found; the lock stays until the
// descriptor is closed or unlocked. Safe in a signal handler.
void tty_put_back(const TtyFound& found);

// Waits for what the device has taken and not yet sent, until deadline_ns
// on the monotonic clock and no longer: a device whose output is stuck (a
// hung adapter, a port held off) must not keep the program. False when it
// did not all go by then, or the device cannot say. Safe in a signal
// handler.
bool tty_drain_until(int fd, uint64_t deadline_ns);

// The same, for as long as what the device holds takes at rate, and a
// margin.
bool tty_drain_within_bound(int fd, uint32_t rate, const line::Framing& framing);

} // namespace tty
