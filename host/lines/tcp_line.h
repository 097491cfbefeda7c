// A TCP connection carrying a simulated COM port's line as raw bytes.
#pragma once
#include <memory>
#include <string>
#include "platform/sim/serial_peer.h"

namespace host {

// What can be found wrong with "HOST:PORT" (a TCP line or a remote serial
// port) without connecting; false with the reason, which name begins.
bool check_tcp_address(const std::string& host_port, const std::string& name, std::string& error);
// host_port: HOST:PORT, or the setting itself, tcp:HOST:PORT.
std::unique_ptr<sim::SerialPeer> make_tcp_peer(const std::string& host_port, std::string& error);

// A TCP connection to "HOST:PORT" within a bound, non-blocking, no delay;
// -1 with a reason that starts with name when it cannot be had.
int tcp_connect(const std::string& host_port, const std::string& name, std::string& error);

} // namespace host
