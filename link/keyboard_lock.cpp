// The keyboard lock-out.
#include "link/keyboard_lock.h"

#include "link/pc_ports.h"

InterruptHandler saved_keyboard_vector;

void keyboard_lock(void) {
    uint16_t state = save_interrupt_state();
    disable_interrupts();
    // Saved while interrupts are off, before the replacement. A second lock without an unlock
    // would save keyboard_isr itself and lose the earlier handler.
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
    // Reading the data port empties the controller's buffer, making room for the next scan code.
    if (port_in(KBD_STATUS) & KBD_OUTPUT_FULL) (void)port_in(KBD_DATA);
    port_out(PIC_COMMAND, PIC_EOI);
}

void keyboard_lock_load_state(void) { saved_keyboard_vector = 0; }
