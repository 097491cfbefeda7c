#include "gang/ports.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <netdb.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/lines/com_wiring.h"

namespace gang {

namespace {

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A setting of one of orv's own forms other than a device path.
bool is_named_form(const std::string& s) {
    if (s == "none" || s == "open" || s == "modem") return true;
    for (const char* prefix : {"modem:", "tcp:", "rfc2217:"})
        if (starts_with(s, prefix)) return true;
    return false;
}

std::string working_directory() {
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? std::string(here) : std::string();
}

// HOST:PORT's addresses, each as "IP port"; the text itself (in lower
// case) when the name does not resolve here, so that the same text twice
// is still the same line.
std::set<std::string> addresses_of(const std::string& host_port) {
    std::set<std::string> found;
    size_t colon = host_port.rfind(':');
    std::string host = host_port.substr(0, colon == std::string::npos ? host_port.size() : colon);
    std::string service = colon == std::string::npos ? "" : host_port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (!host.empty() && !service.empty() && getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
        for (addrinfo* a = list; a; a = a->ai_next) {
            char ip[NI_MAXHOST], port[NI_MAXSERV];
            if (getnameinfo(a->ai_addr, a->ai_addrlen, ip, sizeof ip, port, sizeof port,
                            NI_NUMERICHOST | NI_NUMERICSERV) == 0)
                found.insert(std::string("address ") + ip + " " + port);
        }
        freeaddrinfo(list);
    }
    if (found.empty()) {
        std::string text = host_port;
        for (char& c : text) c = (char)std::tolower((unsigned char)c);
        found.insert("address " + text);
    }
    return found;
}

// What makes two ports the same line, or nothing when a port is a line of
// its own whatever else is named (a stand-in, no UART, a line nothing answers).
std::set<std::string> identities_of(const std::string& setting) {
    if (!setting.empty() && setting[0] == '/') {
        struct stat st;
        if (stat(setting.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            return {"device " + std::to_string((unsigned long long)st.st_rdev)};
        char resolved[PATH_MAX];
        if (realpath(setting.c_str(), resolved)) return {std::string("path ") + resolved};
        return {"path " + setting};
    }
    // tcp: and rfc2217: to one address reach the same port of one server.
    for (const char* prefix : {"tcp:", "rfc2217:"})
        if (starts_with(setting, prefix)) return addresses_of(setting.substr(std::char_traits<char>::length(prefix)));
    return {};
}

// A path whose meaning is the descriptors of whichever process opens it:
// the gang's own standard input is not the run's.
bool names_descriptor(const std::string& path) {
    for (const char* prefix : {"/proc/", "/dev/fd/"})
        if (starts_with(path, prefix)) return true;
    return path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr";
}

// A character device the system lists under another class than tty (the
// null device, memory, a sound card): no serial line. Devices it does not
// list (a pty's slave) are left to orv, which opens them.
bool listed_as_no_terminal(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    std::string entry = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    char target[PATH_MAX];
    ssize_t n = readlink((entry + "/subsystem").c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    std::string subsystem(target);
    return subsystem.substr(subsystem.rfind('/') + 1) != "tty";
}

// The port's setting for orv, its own check, and the gang's: false with
// the reason, the port first.
bool check_one(PortName& p, std::string& error) {
    p.setting = p.port;
    if (!p.port.empty() && p.port[0] != '/' && !is_named_form(p.port)) {
        // A device path relative to where the gang was started.
        std::string here = working_directory();
        std::string candidate = p.port.rfind("./", 0) == 0 ? p.port.substr(2) : p.port;
        struct stat st;
        if (!here.empty() && lstat((here + "/" + candidate).c_str(), &st) == 0) {
            p.setting = (here == "/" ? "" : here) + "/" + candidate;
        } else {
            std::string why;
            host::com_check(p.port, why);
            error = p.port + ": " + why + "; a device path must be absolute (such as /dev/ttyUSB0), or relative to "
                    "the working directory " + here + ", where there is no " + p.port;
            return false;
        }
    }
    if (names_descriptor(p.setting)) {
        error = p.port + ": names a descriptor of the process that opens it, not a serial device: give the "
                "device's own path (such as /dev/ttyUSB0 or /dev/serial/by-id/...)";
        return false;
    }
    std::string why;
    if (!host::com_check(p.setting, why)) {
        error = why.rfind(p.setting, 0) == 0 ? p.port + why.substr(p.setting.size()) : p.port + ": " + why;
        return false;
    }
    if (p.setting[0] == '/' && listed_as_no_terminal(p.setting)) {
        error = p.port + ": not a serial device (not a terminal)";
        return false;
    }
    return true;
}

} // namespace

std::vector<PortName> named_ports(const std::vector<std::string>& ports) {
    std::vector<PortName> named;
    for (const std::string& p : ports) named.push_back({"", p, p});
    return named;
}

bool read_port_file(const std::string& path, std::vector<PortName>& ports, std::string& error) {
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
        std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        size_t blank = text.find_first_of(" \t");
        // A path may hold blanks; a label never begins with '/'.
        if (blank == std::string::npos || text[0] == '/') ports.push_back({"", text, text});
        else {
            std::string port = trimmed(text.substr(blank));
            ports.push_back({text.substr(0, blank), port, port});
        }
    }
    return true;
}

bool check_ports(std::vector<PortName>& ports, std::string& error) {
    if (ports.empty()) {
        error = "no ports: name each port (a device, tcp:HOST:PORT, rfc2217:HOST:PORT or modem[:OPTIONS]) "
                "on the command line or one a line in a file given with --ports";
        return false;
    }
    // Every port is checked before any is compared, so a missing device is
    // named as missing wherever it stands in the list.
    for (PortName& p : ports)
        if (!check_one(p, error)) return false;
    std::map<std::string, std::string> seen; // identity -> the port that had it first
    std::map<std::string, std::string> labels;
    for (const PortName& p : ports) {
        if (!p.label.empty()) {
            auto [at, fresh] = labels.emplace(p.label, p.port);
            if (!fresh) {
                error = p.label + ": the label of " + at->second + " and of " + p.port +
                        ": give each port a label of its own";
                return false;
            }
        }
        for (const std::string& id : identities_of(p.setting)) {
            auto it = seen.find(id);
            if (it == seen.end()) {
                seen[id] = p.port;
                continue;
            }
            if (it->second == p.port) error = p.port + ": named twice: each line can carry one download at a time";
            else
                error = p.port + ": the same line as " + it->second +
                        ": each line can carry one download at a time, so name it once";
            return false;
        }
    }
    return true;
}

bool is_real_line(const std::string& setting) {
    host::CheckedLine line;
    std::string ignored;
    if (!host::com_check(setting, line, ignored)) return false;
    return line.kind == host::LineKind::Device || line.kind == host::LineKind::Tcp ||
           line.kind == host::LineKind::Rfc2217;
}

} // namespace gang
