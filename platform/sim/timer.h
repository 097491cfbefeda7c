// The system timer of the simulated PC, channel 0 at its BIOS setting.
#pragma once
#include <cstdint>

namespace sim {

void timer_reset();
constexpr uint64_t TIMER_INPUT_HZ = 1193182;
constexpr uint64_t TIMER_DIVISOR = 65536;
// Start time of tick n (n from 0), relative to the first tick.
inline uint64_t timer_tick_offset_ns(uint64_t n) {
    // Whole and fractional nanoseconds of a period apart, so that n times
    // the period never overflows, however long a machine runs.
    constexpr uint64_t scaled = TIMER_DIVISOR * 1000000000ull;
    return n * (scaled / TIMER_INPUT_HZ) + n * (scaled % TIMER_INPUT_HZ) / TIMER_INPUT_HZ;
}

} // namespace sim
