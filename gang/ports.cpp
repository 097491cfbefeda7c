#include "gang/ports.h"

#include <climits>
#include <fstream>
#include <map>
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

std::string working_directory() {
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? std::string(here) : std::string();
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
// the reason, the port first. On true, line is the setting as orv's check
// took it apart.
bool check_one(PortName& p, host::CheckedLine& line, std::string& error) {
    p.setting = p.port;
    if (!p.port.empty() && !host::line_kind_of(p.port, line)) {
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
    if (!host::com_check(p.setting, line, why)) {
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
        const host::KindList forms{.far_ends_only = true, .real_lines_first = true, .options_apart = false,
                                   .path = "a device"};
        error = "no ports: name each port (" + host::line_kinds_listed(forms) +
                ") on the command line or one a line in a file given with --ports";
        return false;
    }
    // Every port is checked before any is compared, so a missing device is
    // named as missing wherever it stands in the list.
    std::vector<host::CheckedLine> lines(ports.size());
    for (size_t i = 0; i < ports.size(); ++i)
        if (!check_one(ports[i], lines[i], error)) return false;
    std::map<std::string, std::string> seen; // identity -> the port that had it first
    std::map<std::string, std::string> labels;
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortName& p = ports[i];
        if (!p.label.empty()) {
            auto [at, fresh] = labels.emplace(p.label, p.port);
            if (!fresh) {
                error = p.label + ": the label of " + at->second + " and of " + p.port +
                        ": give each port a label of its own";
                return false;
            }
        }
        const host::LineKind& kind = *lines[i].kind;
        if (!kind.identity) continue; // a line of its own (a stand-in, no UART, a line nothing answers)
        for (const std::string& id : kind.identity(lines[i].argument)) {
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

} // namespace gang
