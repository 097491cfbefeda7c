// Internals shared by the parts of the simulated PC (machine, 8259A, timer,
// BIOS, keyboard, DOS console). Nothing outside platform/sim and its tests
// should need this.
#pragma once
#include <cstdint>
#include "link/hardware.h"

namespace sim {

// --- CPU and vector table (machine.cpp) ---
extern InterruptHandler vector_table[256];
// set_vector calls per vector since power-on (for tests: was it ever replaced?).
extern unsigned vector_writes[256];
extern bool cpu_if;
void cpu_set_if(bool on);
int handler_depth();            // handlers running right now (0 in the foreground)
void note_activity();           // something changed: the foreground is not just spinning
void dispatch_state_changed();  // IF, IRR, IMR or ISR moved: recheck dispatch
// Runs a handler as an interrupt would: IF cleared, put back afterwards.
void run_handler(InterruptHandler handler);

// --- 8259A (pic.cpp) ---
void pic_reset();
// Highest-priority request that may be dispatched now (unmasked, above
// every level in service), or -1.
int pic_serviceable();
// The CPU takes the request: IRR bit moves to ISR.
void pic_acknowledge(int irq);
uint8_t pic_requests();   // IRR, for tests

// --- timer (timer.cpp) ---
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

// --- BIOS (bios.cpp) ---
void bios_reset();              // vector table as at power-on, tick count 0
uint32_t bios_tick_count();
void bios_timer_isr();
void bios_user_tick();          // vector 0x1C at power-on: does nothing
void bios_default_isr();        // software vectors nobody has claimed
void bios_default_irq();        // hardware vectors nobody has claimed: EOI only

// --- keyboard (keyboard.cpp) ---
void keyboard_reset();
void bios_keyboard_isr();

// --- DOS console (console_sim.cpp) ---
void console_reset();

} // namespace sim

namespace sim {
// Port map access without a poll point (hardware_sim.cpp adds that).
uint8_t machine_port_read(uint16_t port);
void machine_port_write(uint16_t port, uint8_t value);
}
