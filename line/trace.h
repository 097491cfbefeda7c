// Line trace (ORV_TRACE=FILE): one plain-text line per byte or line event.
#pragma once
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace line {

// What a run's own output files (the trace, the run report) may be: a
// regular file, or the null device (or the full one, which fails every
// write): nothing that blocks on opening (a FIFO), nothing with someone at
// the other end (a terminal, a serial line).
bool fit_for_run_file(const struct stat& st);

// The trace goes to a regular file (made when missing) or /dev/null;
// anything else is refused with the reason. trace_check looks without
// opening or creating anything.
bool trace_check(const std::string& path, std::string& error);
bool trace_open(const std::string& path, std::string& error);
void trace_close();
bool trace_enabled();
// Everything written so far reaches the file now. In real time the machine
// calls it whenever it waits for the clock, so a trace followed while the
// run goes on is never more than one wait behind.
void trace_flush();
// direction: 'T' sent by this end, 'R' received by this end.
void trace_byte(const char* line, char direction, uint8_t byte, uint32_t bit_rate, uint64_t t_ns, bool garbled);
void trace_event(const char* line, uint64_t t_ns, const std::string& text);
// A received XOFF or XON byte is followed by an "XOFF seen" / "XON seen"
// line (on by default; the modem's side, which sends them, turns it off).
void trace_flow_marks(bool on);

// Every byte and event is handed to the tap as well, whether or not a file
// is open: the run report follows the run through it. nullptr: none.
struct TraceTap {
    void (*byte)(const char* line, char direction, uint8_t byte, uint32_t bit_rate, uint64_t t_ns, bool garbled);
    void (*event)(const char* line, uint64_t t_ns, const std::string& text);
};
void trace_set_tap(const TraceTap* tap);

} // namespace line
