// The gang's list of ports: each an ORV_COMn value (a device, a network
// port, the stand-in: host/lines/line_kinds.h), from the command line or a
// file (where a label may go before it), checked as a whole before any run
// starts.
#pragma once
#include <string>
#include <vector>

namespace gang {

struct PortName {
    std::string label;   // the operator's name for it ("slot-3"), or empty
    std::string port;    // as the operator wrote it
    std::string setting; // what the run's ORV_COMn gets: a device path made absolute
    // The label when there is one, else the port: what the view and the results call it.
    const std::string& shown() const { return label.empty() ? port : label; }
};

// The ports named on the command line, each its own setting.
std::vector<PortName> named_ports(const std::vector<std::string>& ports);

// One port a line, or a label and a port ("slot-3 /dev/ttyUSB2"); blank
// lines and lines that begin with '#' are skipped, blanks around the words
// dropped. False with the reason (the file named).
bool read_port_file(const std::string& path, std::vector<PortName>& ports, std::string& error);

// False with the reason, the bad port named first: an empty list, a port
// orv would refuse as an ORV_COMn value (its own check: the form, the
// stand-in's options, a device that is missing or no character device), a
// character device that is no terminal, a path to the opening process's
// own descriptors, a relative path that names nothing in the working
// directory, one device named twice or under two names (the same device
// number or the same path once links are followed), one network address
// twice (as resolved), or one label twice. Each modem is a stand-in of its
// own and never the same as another. Relative device paths are made
// absolute in setting.
bool check_ports(std::vector<PortName>& ports, std::string& error);

} // namespace gang
