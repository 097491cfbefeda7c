// Lines to the world outside the simulated PC: a tty or pty, a TCP socket.
#pragma once
#include <memory>
#include <string>
#include "platform/sim/serial_peer.h"

namespace sim {

// Exit code when a line the program drives goes away mid-run (the device
// unplugged, the other end closed): the message on stderr names the line.
constexpr int LINE_LOST_EXIT_CODE = 124;

std::unique_ptr<SerialPeer> make_tty_peer(const std::string& path, std::string& error);
std::unique_ptr<SerialPeer> make_tcp_peer(const std::string& host_port, std::string& error);

} // namespace sim
