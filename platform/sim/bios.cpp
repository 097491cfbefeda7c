// The BIOS's own interrupt handlers, as the vector table holds them at power-on.
#include "platform/sim/bios.h"
#include "platform/sim/machine.h"
#include "platform/sim/keyboard.h"

namespace sim {

namespace {
uint32_t ticks = 0;
}

// Ticks in a day: the BIOS starts counting again at midnight.
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

void bios_timer_isr() {
    if (++ticks >= TICKS_PER_DAY) ticks = 0;
    run_handler(vector_table[0x1C]);
    port_out(0x20, 0x20);
}

void bios_user_tick() {}

void bios_default_isr() {}

void bios_default_irq() { port_out(0x20, 0x20); }

void bios_default_slave_irq() {
    port_out(0xA0, 0x20);
    port_out(0x20, 0x20);
}

// IRQ 9 is where the bus's IRQ 2 arrives: the BIOS ends it at the slave and
// hands it to vector 0Ah, whose handler ends it at the master as it would
// on a PC with one 8259A.
void bios_irq9_redirect() {
    port_out(0xA0, 0x20);
    run_handler(vector_table[0x0A]);
}

uint32_t bios_tick_count() { return ticks; }

void bios_reset() {
    ticks = 0;
    for (int v = 0; v < 256; ++v) vector_table[v] = bios_default_isr;
    for (int v = 0x08; v <= 0x0F; ++v) vector_table[v] = bios_default_irq;
    for (int v = 0x70; v <= 0x77; ++v) vector_table[v] = bios_default_slave_irq;
    vector_table[0x71] = bios_irq9_redirect;
    vector_table[0x08] = bios_timer_isr;
    vector_table[0x09] = bios_keyboard_isr;
    vector_table[0x1C] = bios_user_tick;
}

} // namespace sim
