// Lines to the world outside the simulated PC: a tty or pty, a TCP socket,
// a remote serial port.
#pragma once
#include <memory>
#include <string>
#include "platform/sim/exit_codes.h"
#include "platform/sim/serial_peer.h"

namespace sim {

std::unique_ptr<SerialPeer> make_tty_peer(const std::string& path, std::string& error);
std::unique_ptr<SerialPeer> make_tcp_peer(const std::string& host_port, std::string& error);
// A remote serial port: "HOST:PORT" of a Telnet server with the COM-PORT
// option (RFC 2217), which carries the UART's rate, framing and DTR/RTS.
std::unique_ptr<SerialPeer> make_rfc2217_peer(const std::string& host_port, std::string& error);

// A TCP connection to "HOST:PORT" within a bound, non-blocking, no delay;
// -1 with a reason that starts with name when it cannot be had.
int tcp_connect(const std::string& host_port, const std::string& name, std::string& error);

} // namespace sim
