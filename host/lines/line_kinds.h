// The kinds of line a COM port's setting can name, one row a kind: how the
// setting names it, what is checked before anything is opened, how its far
// end is opened, what makes two settings one line, and what the help and
// the messages say of it. Everything that reads or prints the kinds reads
// this table: a kind of line of its own is its line file (tcp_line.cpp)
// and a row.
#pragma once
#include <memory>
#include <set>
#include <string>

#include "platform/sim/serial_peer.h"

namespace host {

struct LineKind;

// A COM port's setting, taken apart and checked: what kind of line, and
// what the rest of it says (the stand-in's options, the device path, the
// HOST:PORT). No kind: no setting names the port, which is wired to nothing.
struct CheckedLine {
    const LineKind* kind = nullptr;
    std::string setting; // as given
    std::string argument;
};

// How a setting names its kind with the row's prefix.
enum class Naming {
    Word,        // the prefix alone: none
    WordOrColon, // the prefix, or the prefix, ':' and the argument: modem, modem:OPTIONS
    Prefix,      // the prefix and the argument after it: tcp:HOST:PORT
    Path,        // a setting the prefix begins, all of it the argument: /dev/ttyUSB0
};

struct LineKind {
    const char* prefix;
    Naming naming;
    const char* argument; // as the help writes the argument (OPTIONS, HOST:PORT) or a path (/dev/...)
    const char* help;     // what the help says of it, '\n' between its lines
    const char* called;   // a real line's name in a sentence (TCP); empty for a path and the program's own lines
    bool uart;            // false: no UART at the port
    bool real_time;       // a far end outside the program, which keeps the wall clock's time
    bool standin;         // the built-in stand-in: the operator is told so again after the result
    // What can be found wrong without opening anything, or null for nothing.
    bool (*check)(const std::string& argument, const std::string& setting, std::string& error);
    // The far end, opened or connected, or null with a reason; a null open:
    // the line has no far end.
    std::unique_ptr<sim::SerialPeer> (*open)(const CheckedLine& line, int com, std::string& error);
    // What makes two settings one line (one device, one address); a null
    // identity: each such line is one of its own whatever else is named.
    std::set<std::string> (*identity)(const std::string& argument);
    // What the operator is told at the start: "COM2 is wired to ...".
    std::string (*in_use)(int com, const CheckedLine& line);
};

// The kind the setting names and its argument (setting kept as given);
// null for none of the known forms.
const LineKind* line_kind_of(const std::string& setting, CheckedLine& line);

// The kinds as a message lists them: "none, open, ... or rfc2217:HOST:PORT".
struct KindList {
    bool far_ends_only = false;    // only the lines a download can go over (no "none", no "open")
    bool real_lines_first = false; // the help's order (real lines, then the stand-in down to none); else the table's
    bool options_apart = false;    // "modem, modem:OPTIONS" rather than "modem[:OPTIONS]"
    const char* path = "";         // what the message calls a path: "a device path", "a device"
};
std::string line_kinds_listed(const KindList& how);

// The real lines by name, path the words for a device: "a device, TCP or
// RFC 2217".
std::string real_lines_named(const char* path);

// The help's rows, one kind each: its form, then what it is.
std::string line_kinds_help();

} // namespace host
