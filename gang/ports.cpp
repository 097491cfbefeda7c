#include "gang/ports.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "host/com_wiring.h"

namespace gang {

namespace {

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What makes two ports the same line, or empty when a port is a line of its
// own whatever else is named (a stand-in, no UART, a line nothing answers).
std::string identity_of(const std::string& port) {
    if (!port.empty() && port[0] == '/') {
        struct stat st;
        if (stat(port.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            return "device " + std::to_string((unsigned long long)st.st_rdev);
        char resolved[PATH_MAX];
        if (realpath(port.c_str(), resolved)) return std::string("path ") + resolved;
        return "path " + port;
    }
    // tcp: and rfc2217: to one address reach the same port of one server.
    for (const char* prefix : {"tcp:", "rfc2217:"}) {
        if (starts_with(port, prefix)) {
            std::string address = port.substr(std::char_traits<char>::length(prefix));
            for (char& c : address) c = (char)std::tolower((unsigned char)c);
            return "address " + address;
        }
    }
    return "";
}

} // namespace

bool read_port_file(const std::string& path, std::vector<std::string>& ports, std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "--ports " + path + ": no such file (give a text file with one port a line)";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        error = "--ports " + path + ": cannot be read";
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        std::string port = trimmed(line);
        if (port.empty() || port[0] == '#') continue;
        ports.push_back(port);
    }
    return true;
}

bool check_ports(const std::vector<std::string>& ports, std::string& error) {
    if (ports.empty()) {
        error = "no ports: name each port (a device, tcp:HOST:PORT, rfc2217:HOST:PORT or modem[:OPTIONS]) "
                "on the command line or one a line in a file given with --ports";
        return false;
    }
    // Every port is checked before any is compared, so a missing device is
    // named as missing wherever it stands in the list.
    for (const std::string& port : ports) {
        std::string why;
        if (!host::com_check(port, why)) {
            error = why.rfind(port, 0) == 0 ? why : port + ": " + why;
            return false;
        }
    }
    std::map<std::string, std::string> seen; // identity -> the port that had it first
    for (const std::string& port : ports) {
        std::string id = identity_of(port);
        if (id.empty()) continue;
        auto it = seen.find(id);
        if (it == seen.end()) {
            seen[id] = port;
            continue;
        }
        if (it->second == port) error = port + ": named twice: each line can carry one download at a time";
        else
            error = port + ": the same line as " + it->second +
                    ": each line can carry one download at a time, so name it once";
        return false;
    }
    return true;
}

} // namespace gang
