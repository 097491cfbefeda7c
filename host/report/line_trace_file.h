// The line trace file (ORV_TRACE) as the simulated PC's line trace: opened
// here, and the machine's UARTs told to write to it.
#pragma once
#include <string>

namespace host {

// trace_open (line/trace.h), and the machine's line trace hooked to it.
bool host_trace_open(const std::string& path, std::string& error);

} // namespace host
