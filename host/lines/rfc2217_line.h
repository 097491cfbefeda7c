// A remote serial port as a simulated COM port's line.
#pragma once
#include <memory>
#include <string>
#include "platform/sim/serial_peer.h"

namespace host {

// "HOST:PORT" of a Telnet server with the COM-PORT option (RFC 2217), which
// carries the UART's rate, framing and DTR/RTS.
std::unique_ptr<sim::SerialPeer> make_rfc2217_peer(const std::string& host_port, std::string& error);

} // namespace host
