// The BIOS's own interrupt handlers, as the vector table holds them at power-on.
#pragma once
#include <cstdint>

namespace sim {

void bios_reset(); // vector table as at power-on, tick count 0
uint32_t bios_tick_count();
void bios_timer_isr();
void bios_user_tick();   // vector 0x1C at power-on: does nothing
void bios_default_isr(); // software vectors nobody has claimed
void bios_default_irq(); // hardware vectors nobody has claimed: EOI only
void bios_default_slave_irq(); // the same for IRQ 8-15: EOI at both controllers
void bios_irq9_redirect();     // vector 71h: IRQ 9 handed on to vector 0Ah

} // namespace sim
