// The line trace file (ORV_TRACE) as the simulated PC's line trace: opened
// here, and the machine's UARTs told to write to it.
#pragma once
#include <string>

namespace host {

// trace_open (line/trace.h), and the machine's line trace hooked to it.
bool host_trace_open(const std::string& path, std::string& error);
// The machine's UARTs' lines to the trace's functions (line/trace.h), which
// write the file where one is open and hand each event to the tap.
void hook_line_trace();

} // namespace host
