/*
 * Stub for builds without line tracing: opening fails with an error text, and the recording calls
 * do nothing.
 */
#include "platform/sim/trace.h"

namespace sim {

bool trace_open(const std::string&, std::string& error) { error = "line trace is not supported in this build"; return false; }
void trace_close() {}
bool trace_enabled() { return false; }
void trace_byte(const char*, char, uint8_t, uint32_t, uint64_t, bool) {}
void trace_event(const char*, uint64_t, const std::string&) {}

} // namespace sim
