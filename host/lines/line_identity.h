// What makes two COM port settings one line, so that one line is not named
// twice: the same device (by its number, or its path once links are
// followed) or the same network address (as resolved).
#pragma once
#include <set>
#include <string>

namespace host {

// A device path's identity: "device N" for a character device, else the
// path with its links followed.
std::set<std::string> device_identity(const std::string& path);

// HOST:PORT's addresses, each as "address IP PORT"; the text itself (in
// lower case) when the name does not resolve here, so that the same text
// twice is still the same line.
std::set<std::string> address_identity(const std::string& host_port);

} // namespace host
