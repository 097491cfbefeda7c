// The tick countdowns.
#include "link/ticks.h"

#include "link/link.h"

TickCountdowns tick_countdowns;

namespace {

// The handler runs with interrupts off: test and decrement cannot be split
// by a foreground store.
void count_down(Shared<uint16_t>& counter) {
    uint16_t v = counter.raw();
    if (v != 0) counter = (uint16_t)(v - 1);
}

} // namespace

void tick_isr(void) {
    count_down(tick_countdowns.timeout_ticks);
    count_down(tick_countdowns.delay_ticks);
    count_down(tick_countdowns.gap_ticks);
    link_watch_transmitter();
    // Whatever was hooked on the tick before keeps running, after the countdowns.
    call_previous_handler(saved_tick_vector);
}

void ticks_load_state(void) {
    tick_countdowns.timeout_ticks = 0;
    tick_countdowns.delay_ticks = 0;
    tick_countdowns.gap_ticks = 0;
}
