#include "modem/line_peer.h"

namespace modem {

// Placeholder until the stand-in lands: the line cannot be wired yet.
std::unique_ptr<sim::SerialPeer> make_line_peer(const std::string& /*options*/, std::string& error)
{
    error = "the modem stand-in is not built into this version yet";
    return nullptr;
}

} // namespace modem
