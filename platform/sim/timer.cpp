// The system timer, channel 0 at its BIOS setting: IRQ 0 every 65536 input
// clocks of 1.193182 MHz (about 18.2 a second).
#include "platform/sim/timer.h"
#include "platform/sim/machine.h"
#include "platform/sim/pic.h"

namespace sim {

namespace {

struct Timer {
    MachineTime first; // the first tick
    uint64_t n = 0;
};

Timer timer;

void tick() {
    // A short pulse: the 8259A latches the rising edge.
    pic_set_line(0, true);
    pic_set_line(0, false);
    ++timer.n;
    schedule_at(timer.first + timer_tick_offset_ns(timer.n), tick);
}

} // namespace

void timer_reset() {
    timer = Timer{};
    // With a seed the first tick comes anywhere within the first period, so
    // runs try different phases between the tick and the foreground.
    timer.first = MachineTime(timer_tick_offset_ns(1) - jitter_ns(timer_tick_offset_ns(1) - 1));
    schedule_at(timer.first, tick);
}

} // namespace sim
