// What the UART models report of their lines: each character and each line
// event. The host says where it goes (its trace file) by setting the hooks;
// while they are unset it goes nowhere. Power-on leaves them as they are.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

struct LineTraceHooks {
    // direction: 'T' sent by the UART, 'R' received by it.
    void (*byte)(const char* line, char direction, uint8_t byte, uint32_t bit_rate, uint64_t t_ns,
                 bool garbled) = nullptr;
    void (*event)(const char* line, uint64_t t_ns, const std::string& text) = nullptr;
    // Called whenever the machine waits for the clock in real time.
    void (*flush)() = nullptr;
};

void set_line_trace(const LineTraceHooks& hooks);

void line_trace_byte(const char* line, char direction, uint8_t byte, uint32_t bit_rate, uint64_t t_ns, bool garbled);
void line_trace_event(const char* line, uint64_t t_ns, const std::string& text);
void line_trace_flush();

} // namespace sim
