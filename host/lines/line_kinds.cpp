#include "host/lines/line_kinds.h"

#include <algorithm>
#include <iterator>
#include <vector>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/lines/line_identity.h"
#include "host/lines/port_in_use.h"
#include "host/lines/rfc2217_line.h"
#include "host/lines/standin_peer.h"
#include "host/lines/tcp_line.h"
#include "host/lines/tty_line.h"
#include "modem/options.h"
#include "tty/tty_open.h"

namespace host {

namespace {

std::string com_name(int com) { return "COM" + std::to_string(com); }

// A device that is the terminal the program runs on (the same device as
// descriptor 0, 1 or 2, or /dev/tty, which is always it): the line would
// take the operator's keystrokes, and with the device raw, Ctrl-C would be
// only a key.
bool is_own_terminal(const std::string& path) {
    struct stat device;
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
    if (device.st_rdev == makedev(5, 0)) return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat standard;
        if (isatty(fd) && fstat(fd, &standard) == 0 && standard.st_rdev == device.st_rdev) return true;
    }
    return false;
}

bool check_device(const std::string& path, const std::string&, std::string& error) {
    if (!tty::tty_check_path(path, error)) return false;
    if (is_own_terminal(path)) {
        error = path + ": is this program's own terminal";
        return false;
    }
    return true;
}

bool check_standin_options(const std::string& options, const std::string&, std::string& error) {
    modem::Options ignored;
    return modem::parse_options(options, ignored, error);
}

// "COM2 is wired to tcp:HOST:PORT (what that is)".
std::string wired_to(int com, const CheckedLine& line, const char* what) {
    return com_name(com) + " is wired to " + line.setting + " (" + what + ")";
}

// Ordered by how far the line reaches: no UART, a UART alone, the stand-in
// inside the program, a device on this machine, a port across a network.
const LineKind kinds[] = {
    {.prefix = "none",
     .naming = Naming::Word,
     .argument = "",
     .help = "no UART at that port",
     .called = "",
     .uart = false,
     .real_time = false,
     .standin = false,
     .check = nullptr,
     .open = nullptr,
     .identity = nullptr,
     .in_use = [](int com, const CheckedLine&) {
         return "there is no UART at " + com_name(com) + " (ORV_" + com_name(com) + "=none): nothing will answer";
     }},
    {.prefix = "open",
     .naming = Naming::Word,
     .argument = "",
     .help = "a UART whose line nothing answers",
     .called = "",
     .uart = true,
     .real_time = false,
     .standin = false,
     .check = nullptr,
     .open = nullptr,
     .identity = nullptr,
     .in_use = [](int com, const CheckedLine&) {
         return com_name(com) + " is a UART whose line nothing answers (ORV_" + com_name(com) + "=open)";
     }},
    {.prefix = "modem",
     .naming = Naming::WordOrColon,
     .argument = "OPTIONS",
     .help = "the built-in modem stand-in: no real modem is touched\n(OPTIONS as for orv-modem --options)",
     .called = "",
     .uart = true,
     .real_time = false,
     .standin = true,
     .check = check_standin_options,
     .open = [](const CheckedLine& line, int, std::string& error) { return make_standin_peer(line.argument, error); },
     .identity = nullptr,
     .in_use = [](int com, const CheckedLine&) { return standin_notice(com); }},
    {.prefix = "/",
     .naming = Naming::Path,
     .argument = "/dev/...",
     .help = "a serial device or pty (for example /dev/ttyUSB0, or a\n/dev/serial/by-id/ name, which stays the same\n"
             "whichever USB socket the adapter is in)",
     .called = "",
     .uart = true,
     .real_time = true,
     .standin = false,
     .check = check_device,
     .open = [](const CheckedLine& line, int com,
                std::string& error) { return make_tty_peer(line.argument, error, com_name(com)); },
     .identity = device_identity,
     .in_use = [](int com, const CheckedLine& line) {
         return com_name(com) + " is wired to " + device_text(line.argument);
     }},
    // The TCP line takes its prefix off itself: handed the whole setting, a
    // doubled prefix stays part of the host name, as the check saw it.
    {.prefix = "tcp:",
     .naming = Naming::Prefix,
     .argument = "HOST:PORT",
     .help = "a TCP connection carrying the line's bytes",
     .called = "TCP",
     .uart = true,
     .real_time = true,
     .standin = false,
     .check = check_tcp_address,
     .open = [](const CheckedLine& line, int, std::string& error) { return make_tcp_peer(line.setting, error); },
     .identity = address_identity,
     .in_use = [](int com, const CheckedLine& line) {
         return wired_to(com, line, "a TCP connection carrying the line's bytes");
     }},
    {.prefix = "rfc2217:",
     .naming = Naming::Prefix,
     .argument = "HOST:PORT",
     .help = "a remote serial port (RFC 2217)",
     .called = "RFC 2217",
     .uart = true,
     .real_time = true,
     .standin = false,
     .check = check_tcp_address,
     .open = [](const CheckedLine& line, int, std::string& error) { return make_rfc2217_peer(line.argument, error); },
     .identity = address_identity,
     .in_use = [](int com, const CheckedLine& line) { return wired_to(com, line, "a remote serial port, RFC 2217"); }},
};

// The setting's argument when the kind names it; false when it does not.
bool names_kind(const LineKind& kind, const std::string& setting, std::string& argument) {
    const std::string prefix = kind.prefix;
    const bool begins = setting.rfind(prefix, 0) == 0;
    switch (kind.naming) {
    case Naming::Word: argument.clear(); return setting == prefix;
    case Naming::WordOrColon:
        if (setting == prefix) {
            argument.clear();
            return true;
        }
        if (!begins || setting.size() == prefix.size() || setting[prefix.size()] != ':') return false;
        argument = setting.substr(prefix.size() + 1);
        return true;
    case Naming::Prefix: argument = begins ? setting.substr(prefix.size()) : std::string(); return begins;
    case Naming::Path: argument = setting; return begins;
    }
    return false;
}

// The table's order, or the help's: the real lines first, then the
// program's own from the stand-in down (an operator looks for the line a
// modem is on before the lines that lead nowhere).
std::vector<const LineKind*> in_order(bool real_lines_first) {
    std::vector<const LineKind*> order;
    for (const LineKind& kind : kinds)
        if (!real_lines_first || kind.real_time) order.push_back(&kind);
    if (real_lines_first)
        for (auto kind = std::rbegin(kinds); kind != std::rend(kinds); ++kind)
            if (!kind->real_time) order.push_back(&*kind);
    return order;
}

// The setting as the help writes it: modem[:OPTIONS], tcp:HOST:PORT.
std::string line_form(const LineKind& kind) {
    const std::string prefix = kind.prefix;
    switch (kind.naming) {
    case Naming::Word: return prefix;
    case Naming::WordOrColon: return prefix + "[:" + kind.argument + "]";
    case Naming::Prefix: return prefix + kind.argument;
    case Naming::Path: return kind.argument;
    }
    return prefix;
}

// "a, b, c or d".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return text;
}

} // namespace

const LineKind* line_kind_of(const std::string& setting, CheckedLine& line) {
    line = CheckedLine{.kind = nullptr, .setting = setting, .argument = {}};
    for (const LineKind& kind : kinds) {
        if (!names_kind(kind, setting, line.argument)) continue;
        line.kind = &kind;
        return &kind;
    }
    line.argument.clear();
    return nullptr;
}

std::string line_kinds_listed(const KindList& how) {
    std::vector<std::string> items;
    for (const LineKind* kind : in_order(how.real_lines_first)) {
        if (how.far_ends_only && !kind->open) continue;
        if (kind->naming == Naming::Path) items.push_back(how.path);
        else if (kind->naming == Naming::WordOrColon && how.options_apart) {
            items.push_back(kind->prefix);
            items.push_back(std::string(kind->prefix) + ":" + kind->argument);
        } else items.push_back(line_form(*kind));
    }
    return listed(items);
}

std::string real_lines_named(const char* path) {
    std::vector<std::string> names;
    for (const LineKind& kind : kinds)
        if (kind.real_time) names.push_back(kind.naming == Naming::Path ? path : kind.called);
    return listed(names);
}

std::string line_kinds_help() {
    size_t widest = 0;
    for (const LineKind& kind : kinds) widest = std::max(widest, line_form(kind).size());
    const std::string column(2 + widest + 2, ' ');
    std::string text;
    for (const LineKind* kind : in_order(true)) {
        const std::string form = line_form(*kind);
        text += "  " + form + column.substr(2 + form.size());
        for (const char* c = kind->help; *c; ++c) text += *c == '\n' ? "\n" + column : std::string(1, *c);
        text += "\n";
    }
    return text;
}

} // namespace host
