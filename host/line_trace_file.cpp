/*
 * Opens the trace file first and only then points the simulator's line hooks at it, so a failed
 * open installs nothing.
 */
#include "host/line_trace_file.h"

#include "line/trace.h"
#include "platform/sim/line_trace.h"

namespace sim {

bool host_trace_open(const std::string& path, std::string& error) {
    if (!trace_open(path, error)) return false;
    LineTraceHooks hooks;
    hooks.byte = trace_byte;
    hooks.event = trace_event;
    hooks.flush = trace_flush;
    set_line_trace(hooks);
    return true;
}

} // namespace sim
