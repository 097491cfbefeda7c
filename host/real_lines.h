// Lines to the world outside the simulated PC: a tty or pty, a TCP socket,
// a remote serial port.
#pragma once
#include <memory>
#include <string>
#include "host/exit_codes.h"
#include "platform/sim/serial_peer.h"

namespace sim {

// What can be found wrong with a line's setting without opening or
// connecting anything; false with the reason.
bool check_tty_path(const std::string& path, std::string& error);
// host_port: "HOST:PORT" of a TCP line or a remote serial port; name
// begins the reason.
bool check_tcp_address(const std::string& host_port, const std::string& name, std::string& error);

std::unique_ptr<SerialPeer> make_tty_peer(const std::string& path, std::string& error);
std::unique_ptr<SerialPeer> make_tcp_peer(const std::string& host_port, std::string& error);
// A remote serial port: "HOST:PORT" of a Telnet server with the COM-PORT
// option (RFC 2217), which carries the UART's rate, framing and DTR/RTS.
std::unique_ptr<SerialPeer> make_rfc2217_peer(const std::string& host_port, std::string& error);

// A TCP connection to "HOST:PORT" within a bound, non-blocking, no delay;
// -1 with a reason that starts with name when it cannot be had.
int tcp_connect(const std::string& host_port, const std::string& name, std::string& error);

} // namespace sim
