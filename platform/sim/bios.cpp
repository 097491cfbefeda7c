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

uint32_t bios_tick_count() { return ticks; }

void bios_reset() {
    ticks = 0;
    for (int v = 0; v < 256; ++v) vector_table[v] = bios_default_isr;
    for (int v = 0x08; v <= 0x0F; ++v) vector_table[v] = bios_default_irq;
    vector_table[0x08] = bios_timer_isr;
    vector_table[0x09] = bios_keyboard_isr;
    vector_table[0x1C] = bios_user_tick;
}

} // namespace sim
