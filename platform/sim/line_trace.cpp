/*
 * Passes line reports on to one shared set of host callbacks, each tested for null on its own, so
 * a host may set just some of them.
 */
#include "platform/sim/line_trace.h"

namespace sim {

namespace {
LineTraceHooks hooks;
}

void set_line_trace(const LineTraceHooks& h) { hooks = h; }

void line_trace_byte(const char* line, char direction, uint8_t byte, uint32_t bit_rate, uint64_t t_ns, bool garbled) {
    if (hooks.byte) hooks.byte(line, direction, byte, bit_rate, t_ns, garbled);
}

void line_trace_event(const char* line, uint64_t t_ns, const std::string& text) {
    if (hooks.event) hooks.event(line, t_ns, text);
}

void line_trace_flush() {
    if (hooks.flush) hooks.flush();
}

} // namespace sim
