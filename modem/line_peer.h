// The modem stand-in on a simulated PC line: characters from the PC's UART
// reach the stand-in as the stand-in's receiver samples them, and what the
// stand-in sends goes back into the UART one character time apart.
#pragma once
#include <memory>
#include <string>

#include "platform/sim/serial_peer.h"

namespace modem {

// options: the stand-in's option text (see modem/options.h); empty for a
// modem that does everything right. On a malformed text gives nullptr and
// a message in error.
std::unique_ptr<sim::SerialPeer> make_line_peer(const std::string& options, std::string& error);

} // namespace modem
