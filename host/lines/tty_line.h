// A tty or pty as a simulated COM port's line, driven through termios
// (what its path tells before it is opened: tty/tty_open.h).
#pragma once
#include <memory>
#include <string>
#include "platform/sim/serial_peer.h"

namespace host {

// owner: how this program names the line ("COM1"), for the message when the
// same device is asked for twice.
std::unique_ptr<sim::SerialPeer> make_tty_peer(const std::string& path, std::string& error,
                                               const std::string& owner = std::string());
// Our signal handlers in front of whatever is installed now, so that the
// devices are put back first (idempotent).
void tty_guard_signals();

} // namespace host
