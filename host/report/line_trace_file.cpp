/*
 * Routes the machine's byte, event and flush hooks to the line trace, for a trace file and
 * report_follow alike.
 */
#include "host/report/line_trace_file.h"

#include "line/trace.h"
#include "platform/sim/line_trace.h"

namespace host {

void hook_line_trace() {
    sim::LineTraceHooks hooks;
    hooks.byte = line::trace_byte;
    hooks.event = line::trace_event;
    hooks.flush = line::trace_flush;
    sim::set_line_trace(hooks);
}

bool host_trace_open(const std::string& path, std::string& error) {
    // A failed open returns before the hooks are set here.
    if (!line::trace_open(path, error)) return false;
    hook_line_trace();
    return true;
}

} // namespace host
