// orv-modem's command line.
#pragma once
#include <cstdint>
#include <string>

namespace modem {

enum class LineMode { None, Pty, Tty, Listen };

struct Args {
    LineMode mode = LineMode::None;
    std::string path;   // --tty
    std::string listen; // --listen
    std::string options;
    std::string trace;
    std::string verify[2]; // by pass: 0 loader, 1 code
    uint32_t rate = 57600;
    uint32_t timeout_s = 600;
    int quiet_exit_s = -1;       // -1: the mode's default
    bool paced = true;           // bytes taken no faster than the line's rate (--unpaced: as they come)
    uint32_t slower_percent = 0; // --slower: the far end's real rate this much below it
    bool help = false;
    bool version = false;
};

extern const char* const ORV_MODEM_USAGE;
// --help: the usage, then every option and the option text's items.
extern const char* const ORV_MODEM_HELP;

// A decimal number of at most nine digits (so it fits), nothing else.
bool parse_whole_number(const std::string& text, uint32_t& out);

// False with the reason on anything it cannot take; --help and --version
// give true with help or version set.
bool parse_args(int argc, const char* const* argv, Args& a, std::string& error);

// How long without a byte, once something was heard, ends the run: a device
// is left by nobody's hang-up, so it ends on quiet unless told otherwise.
int quiet_exit_seconds(const Args& a);

} // namespace modem
