/*
 * Both factory functions build no peer: they return null and put a reason naming the requested
 * path or host into the caller's error string.
 */
#include "platform/sim/real_lines.h"

namespace sim {

std::unique_ptr<SerialPeer> make_tty_peer(const std::string& path, std::string& error) {
    error = "serial devices are not supported in this build (" + path + ")";
    return nullptr;
}

std::unique_ptr<SerialPeer> make_tcp_peer(const std::string& host_port, std::string& error) {
    error = "TCP lines are not supported in this build (" + host_port + ")";
    return nullptr;
}

} // namespace sim
