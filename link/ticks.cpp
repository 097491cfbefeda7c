// The tick countdowns and the keyboard lock-out.
#include "link/ticks.h"

#include "link/link.h"
#include "link/pc_ports.h"

TickCountdowns tick_countdowns;
InterruptHandler saved_keyboard_vector;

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
    // Whatever was hooked on the tick before keeps running, after the countdowns.
    call_previous_handler(saved_tick_vector);
}

void keyboard_lock(void) {
    uint16_t state = save_interrupt_state();
    disable_interrupts();
    saved_keyboard_vector = get_vector(KEYBOARD_VECTOR);
    set_vector(KEYBOARD_VECTOR, keyboard_isr);
    restore_interrupt_state(state);
}

void keyboard_unlock(void) {
    uint16_t state = save_interrupt_state();
    disable_interrupts();
    set_vector(KEYBOARD_VECTOR, saved_keyboard_vector);
    restore_interrupt_state(state);
}

void keyboard_isr(void) {
    if (port_in(KBD_STATUS) & KBD_OUTPUT_FULL) (void)port_in(KBD_DATA);
    port_out(PIC_COMMAND, PIC_EOI);
}

void ticks_load_state(void) {
    tick_countdowns.timeout_ticks = 0;
    tick_countdowns.delay_ticks = 0;
    tick_countdowns.gap_ticks = 0;
    saved_keyboard_vector = 0;
}
