// The PC hardware services on the simulated PC: every operation is a poll
// point, so interrupts come between the program's hardware accesses.
#include "base/hardware.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/machine.h"

uint8_t port_in(uint16_t port) {
    sim::poll_point();
    return sim::machine_port_read(port);
}

void port_out(uint16_t port, uint8_t value) {
    sim::machine_port_write(port, value);
    sim::poll_point();
}

InterruptHandler get_vector(uint8_t vector) {
    sim::poll_point();
    return sim::vector_table[vector];
}

void set_vector(uint8_t vector, InterruptHandler handler) {
    sim::poll_point();
    sim::vector_table[vector] = handler;
    ++sim::vector_writes[vector];
    sim::note_activity();
}

void disable_interrupts(void) {
    sim::poll_point();
    sim::cpu_set_if(false);
}

void enable_interrupts(void) {
    sim::cpu_set_if(true);
    sim::poll_point();
}

uint16_t save_interrupt_state(void) {
    sim::poll_point();
    return sim::cpu_if ? 1 : 0;
}

void restore_interrupt_state(uint16_t state) {
    sim::cpu_set_if(state != 0);
    sim::poll_point();
}

void call_previous_handler(InterruptHandler handler) { sim::run_handler(handler); }

void hardware_poll_point(void) { sim::poll_point(); }

// Only the keyboard's bytes of the BIOS data area are modelled; the rest read 0.
uint8_t bios_data_read(uint16_t offset) {
    sim::poll_point();
    uint8_t value = 0;
    sim::bios_keyboard_data(offset, value);
    return value;
}

void bios_data_write(uint16_t offset, uint8_t value) {
    sim::poll_point();
    sim::set_bios_keyboard_data(offset, value);
}
