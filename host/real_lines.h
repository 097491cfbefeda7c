// Lines to the world outside the simulated PC: a tty or pty, a TCP socket.
#pragma once
#include <memory>
#include <string>
#include "platform/sim/exit_codes.h"
#include "platform/sim/serial_peer.h"

namespace sim {

std::unique_ptr<SerialPeer> make_tty_peer(const std::string& path, std::string& error);
std::unique_ptr<SerialPeer> make_tcp_peer(const std::string& host_port, std::string& error);

} // namespace sim
