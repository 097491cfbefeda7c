// The host's own settings, from ORV_ environment variables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "host/ending/exit_codes.h"
#include "host/terminal/output_charset.h"
#include "platform/sim/machine.h"

namespace host {

struct HostSettings {
    sim::ClockMode clock = sim::ClockMode::Real;
    uint64_t seed = 0;
    // Index 1..4, as ORV_COMn gives it; empty where no setting names the
    // port (wired to nothing). With no host line named at all, COM2 is the
    // built-in stand-in: the demonstration that needs no hardware.
    std::string com[5];
    std::string trace;                                          // empty: no line trace
    std::string report;                                         // empty: no run report
    OutputCharset charset = OutputCharset::Locale;              // redirected standard output's
};

// environment: "NAME=VALUE" entries; only those beginning with ORV_ matter.
// False with a message naming the setting and what it allows.
bool parse_host_settings(const std::vector<std::string>& environment, HostSettings& settings, std::string& error);
// The process environment as such entries.
std::vector<std::string> host_environment();

} // namespace host
