/*
 * Works out which COM port the switches select and words what the operator is told about it. The
 * switches go through the option parser, which fills global settings, and the base address found
 * there is matched to a port number. That number, 0 for no match, decides whether the line's own
 * kind supplies the text.
 */
#include "host/lines/port_in_use.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "run/options.h"
#include "tty/tty_advice.h"

namespace host {

namespace {

std::string com_name(int com) { return "COM" + std::to_string(com); }

std::string hex_address(uint16_t base) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", (unsigned)base);
    return text;
}

// Linux's pseudo-terminal slaves (Unix98 ptys): majors 136 to 143.
bool is_pty(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

} // namespace

// Borrows the global option state: defaults are loaded before parsing and again on both ways out,
// so no switch read here stays set. Parsing begins at argv[0], so the array must not start with
// the program's name.
PortChoice port_chosen_by_switches(int argc, const char* const* argv) {
    PortChoice choice;
    options_load_defaults();
    for (int i = 0; i < argc; ++i)
        if (parse_option(argv[i]) != ST_CONTINUE) {
            options_load_defaults();
            return choice;
        }
    choice.reaches_line = run_options.screen == SCREEN_NONE;
    choice.base = port_settings.base_address;
    for (int com = 1; com <= 4; ++com)
        if (com_base(com) == choice.base) choice.com = com;
    options_load_defaults();
    return choice;
}

std::string device_text(const std::string& path) {
    tty::SerialDeviceFound found;
    if (tty::serial_device_at(path, found)) {
        std::string text = path;
        if (found.path != path) text += " (" + found.path + ")";
        const std::string words = tty::usb_identity(found);
        return words.empty() ? text : text + ": " + words;
    }
    if (is_pty(path)) return path + " (a pseudo-terminal)";
    return path;
}

std::string standin_notice(int com) {
    return com_name(com) + " is the built-in modem stand-in: no real modem is touched";
}

std::string port_in_use_text(const PortChoice& choice, const CheckedLine& line) {
    if (choice.com == 0)
        return "the switches put the UART at " + hex_address(choice.base) +
               ", where no COM port is (3F8, 2F8, 3E8, 2E8): no line is wired there";
    // Needs a line whose kind is set: a port that no setting names has a null kind and belongs to
    // unwired_port_message.
    return line.kind->in_use(choice.com, line);
}

std::string unwired_port_message(int com, const HostSettings& settings) {
    const std::string name = com_name(com);
    std::string m = name + " is wired to nothing: no ORV_" + name + " setting names its line";
    std::string wired;
    for (int other = 1; other <= 4; ++other) {
        // With com 2 and only COM1 set, to /dev/ttyS0, the text offers /C=1 and the closing advice
        // then begins "; or set" instead of "; set".
        if (!names_host_line(settings.com[other])) continue;
        wired += "; ORV_" + com_name(other) + "=" + settings.com[other] + " is set: give /C=" +
                 std::to_string(other) + " to download through it";
    }
    return m + wired + (wired.empty() ? "; set " : "; or set ") + "ORV_" + name +
           " to the modem's serial device (ORV_" + name + "=/dev/ttyUSB0, say), or ORV_" + name +
           "=modem for the built-in stand-in";
}

} // namespace host
