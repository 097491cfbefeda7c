// The gang's list of ports: each an ORV_COMn value (a device, tcp:HOST:PORT,
// rfc2217:HOST:PORT, modem or modem:OPTIONS), from the command line or a
// file, checked as a whole before any run starts.
#pragma once
#include <string>
#include <vector>

namespace gang {

// One port a line; blank lines and lines that begin with '#' are skipped,
// blanks around a port are dropped. False with the reason (the file named).
bool read_port_file(const std::string& path, std::vector<std::string>& ports, std::string& error);

// False with the reason, the bad port named first: an empty list, a port
// orv would refuse as an ORV_COMn value (its own check: the form, the
// stand-in's options, a device that is missing or no character device), or
// one device named twice or under two names (the same device number or the
// same path once links are followed), or one network address twice. Each
// modem is a stand-in of its own and never the same as another.
bool check_ports(const std::vector<std::string>& ports, std::string& error);

} // namespace gang
