/*
 * Turns the ORV_ entries of an environment into a HostSettings, or into one message about the
 * first thing refused. parse_host_settings() takes the entries one by one, then settles what
 * depends on several of them: the default for COM2, and the clock against the wired lines. Those
 * steps follow the loop because the entries come in no set order. It reads only the list it is
 * given; host_environment() makes that list from the process.
 */
#include "host/settings/host_settings.h"

#include <unistd.h>

#include "host/lines/com_wiring.h"
#include "host/lines/line_kinds.h"

extern char** environ;

namespace host {

namespace {

// Ends the message for an unknown name. A setting added to the chain in parse_host_settings() has
// to be added here by hand too.
const char* const KNOWN = "the settings are ORV_CLOCK, ORV_SEED, ORV_COM1, ORV_COM2, ORV_COM3, ORV_COM4, ORV_TRACE, "
                          "ORV_REPORT and ORV_CHARSET";

// Takes decimal digits only: no sign, blank or 0x. value is left alone on failure.
bool parse_u64(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t d = (uint64_t)(c - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap unnoticed. For
        // 18446744073709551615 the last step has v = 1844674407370955161 and d = 5, and the limit
        // is that same v; a last digit of 6 lowers the limit by one and is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

} // namespace

// The settings are reset first, so nothing from an earlier call stays. After a false return they
// hold whatever was read before the refused entry. If a name comes twice, the later value wins.
bool parse_host_settings(const std::vector<std::string>& environment, HostSettings& s, std::string& error) {
    s = HostSettings{};
    for (const std::string& entry : environment) {
        if (entry.rfind("ORV_", 0) != 0) continue;
        size_t eq = entry.find('=');
        // With no "=" the position is npos and the whole entry becomes the name, with an empty
        // value.
        std::string name = entry.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : entry.substr(eq + 1);
        if (name == "ORV_CLOCK") {
            if (value == "virtual") s.clock = sim::ClockMode::Virtual;
            else if (value == "real") s.clock = sim::ClockMode::Real;
            else {
                error = "ORV_CLOCK=" + value + " is not allowed: use ORV_CLOCK=virtual or ORV_CLOCK=real";
                return false;
            }
        } else if (name == "ORV_SEED") {
            if (!parse_u64(value, s.seed)) {
                error = "ORV_SEED=" + value +
                        " is not allowed: use a decimal number from 0 to 18446744073709551615 (0: no jitter)";
                return false;
            }
        } else if (name.size() == 8 && name.rfind("ORV_COM", 0) == 0 && name[7] >= '1' && name[7] <= '4') {
            if (value.empty()) {
                const KindList forms{.far_ends_only = false, .real_lines_first = false, .options_apart = true,
                                     .path = "a serial device path"};
                error = name + " is empty: use " + line_kinds_listed(forms);
                return false;
            }
            s.com[name[7] - '0'] = value;
        } else if (name == "ORV_TRACE") {
            if (value.empty()) {
                error = "ORV_TRACE is empty: give the name of the file the line trace is written to";
                return false;
            }
            s.trace = value;
        } else if (name == "ORV_REPORT") {
            if (value.empty()) {
                error = "ORV_REPORT is empty: give the name of the file the run report is written to";
                return false;
            }
            s.report = value;
        } else if (name == "ORV_CHARSET") {
            if (value == "locale") s.charset = OutputCharset::Locale;
            else if (value == "utf-8") s.charset = OutputCharset::Utf8;
            else if (value == "cp437") s.charset = OutputCharset::Cp437;
            else {
                error = "ORV_CHARSET=" + value +
                        " is not allowed: use ORV_CHARSET=locale (the locale's character set), utf-8, "
                        "or cp437 (the bytes unchanged)";
                return false;
            }
        } else {
            error = name + " is not a setting of orv: " + KNOWN;
            return false;
        }
    }
    int host_line = 0;
    // Counts down so that the lowest port wins: with real lines on COM1 and COM3, the message
    // below names ORV_COM1.
    for (int com = 4; com >= 1; --com)
        if (names_host_line(s.com[com])) host_line = com;
    if (!host_line && s.com[2].empty()) s.com[2] = "modem";
    // A device or a connection keeps the wall clock's time whatever the
    // machine's clock says: in virtual time every wait on it would run out
    // at once.
    if (host_line && s.clock == sim::ClockMode::Virtual) {
        const std::string com = "ORV_COM" + std::to_string(host_line);
        error = "ORV_CLOCK=virtual cannot be used with " + com + "=" + s.com[host_line] +
                ": a real line (" + real_lines_named("a serial device") +
                ") always runs in real time; leave ORV_CLOCK out (or set ORV_CLOCK=real), or wire the port to the "
                "built-in stand-in (" + com + "=modem)";
        return false;
    }
    return true;
}

std::vector<std::string> host_environment() {
    std::vector<std::string> v;
    // environ itself can be null, as after clearenv(), hence the first test.
    for (char** e = environ; e && *e; ++e) v.emplace_back(*e);
    return v;
}

} // namespace host
