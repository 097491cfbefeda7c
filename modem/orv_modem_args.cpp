// orv-modem's command line: where the line is, the stand-in's options and the
// files it writes or checks against.
#include "modem/orv_modem_args.h"

#include <cstdlib>

namespace modem {

namespace {

constexpr uint32_t LOWEST_RATE = 50;
constexpr uint32_t HIGHEST_RATE = 4000000;
constexpr int TTY_QUIET_EXIT_S = 30;
// A device far enough off its rate that nothing would work: no line is.
constexpr uint32_t SLOWEST_PERCENT = 50;

} // namespace

const char* const ORV_MODEM_USAGE =
    "usage: orv-modem (--pty | --tty PATH | --listen HOST:PORT) [--options TEXT]\n"
    "                 [--trace FILE] [--rate BITS] [--verify-loader FILE] [--verify-code FILE]\n"
    "                 [--timeout SECONDS] [--quiet-exit SECONDS] [--unpaced | --slower PERCENT]\n";

// Nine digits reach at most 999999999, which fits uint32_t, so strtoul cannot overflow. Leading
// zeros count toward the nine, and signs or blanks are refused.
bool parse_whole_number(const std::string& s, uint32_t& out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    out = (uint32_t)std::strtoul(s.c_str(), nullptr, 10);
    return true;
}

// Writes straight into a, so after false it still holds what was read before the bad argument. A
// repeated option overrides the earlier one; with --pty followed by --tty PATH the mode ends as
// Tty.
bool parse_args(int argc, const char* const* argv, Args& a, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        // Takes the next argument whatever it looks like, so --tty --pty makes --pty the path. It
        // moves i on, so the loop does not read the value again as an option.
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) {
                error = k + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        auto number = [&](uint32_t& n) {
            std::string v;
            if (!value(v)) return false;
            if (!parse_whole_number(v, n)) {
                error = k + " takes a whole number, not \"" + v + "\"";
                return false;
            }
            return true;
        };
        uint32_t n = 0;
        if (k == "--pty") a.mode = LineMode::Pty;
        else if (k == "--tty") {
            if (!value(a.path)) return false;
            a.mode = LineMode::Tty;
        } else if (k == "--listen") {
            if (!value(a.listen)) return false;
            a.mode = LineMode::Listen;
        } else if (k == "--options") {
            if (!value(a.options)) return false;
        } else if (k == "--trace") {
            if (!value(a.trace)) return false;
        } else if (k == "--verify-loader") {
            if (!value(a.verify[0])) return false;
        } else if (k == "--verify-code") {
            if (!value(a.verify[1])) return false;
        } else if (k == "--rate") {
            if (!number(a.rate)) return false;
            if (a.rate < LOWEST_RATE || a.rate > HIGHEST_RATE) {
                error = "--rate " + std::to_string(a.rate) + " is out of range: give " + std::to_string(LOWEST_RATE) +
                        " to " + std::to_string(HIGHEST_RATE) + " bit/s";
                return false;
            }
        } else if (k == "--timeout") {
            if (!number(a.timeout_s)) return false;
        } else if (k == "--quiet-exit") {
            // Read through n because the field is a signed int, with -1 for not given; nine digits
            // fit it too.
            if (!number(n)) return false;
            a.quiet_exit_s = (int)n;
        } else if (k == "--unpaced") a.paced = false;
        else if (k == "--slower") {
            if (!number(a.slower_percent)) return false;
            if (a.slower_percent > SLOWEST_PERCENT) {
                error = "--slower " + std::to_string(a.slower_percent) + " is out of range: give 0 to " +
                        std::to_string(SLOWEST_PERCENT) + " percent";
                return false;
            }
        } else if (k == "--help" || k == "-h") {
            // Ends the parse at once: later arguments go unread, and the checks after the loop,
            // such as the one for a missing line, do not apply.
            a.help = true;
            return true;
        } else {
            error = "unknown argument " + k;
            return false;
        }
    }
    // Tested after the loop, so the two may come in either order. --slower 0 asks for no slowing
    // and passes beside --unpaced.
    if (!a.paced && a.slower_percent) {
        error = "--slower sets the pace the line takes bytes at: leave out --unpaced";
        return false;
    }
    if (a.mode == LineMode::None) {
        error = "say where the line is: --pty, --tty PATH or --listen HOST:PORT";
        return false;
    }
    return true;
}

// An explicit value wins, 0 included, since only a negative one means not given. Otherwise --tty
// gets 30 seconds and the other modes 0.
int quiet_exit_seconds(const Args& a) {
    if (a.quiet_exit_s >= 0) return a.quiet_exit_s;
    return a.mode == LineMode::Tty ? TTY_QUIET_EXIT_S : 0;
}

} // namespace modem
