// orv-modem's event loop: the stand-in run in real time on its line until
// the downloader lets go of it.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "modem/program/args.h"
#include "modem/program/port.h"
#include "modem/standin.h"

namespace modem {

// How the trace names this end of the line.
constexpr const char* MODEM_LINE_NAME = "MODEM";

struct LineRunEnd {
    std::string reason;             // why the run ended, in words
    std::vector<uint32_t> pc_rates; // pty: every rate the PC set, in order
};

// Nanoseconds of the wall clock since the first call: the stand-in's time
// and the trace's.
uint64_t line_clock_ns();

// Ends when the downloader lets go of the line, the line fails, stop turns
// non-zero (a signal), after --timeout, or after --quiet-exit without a byte.
LineRunEnd run_standin_on_line(ModemPort& line, Standin& standin, const Args& a, const volatile sig_atomic_t& stop);

} // namespace modem
