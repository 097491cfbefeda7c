// The simulated PC: clock, events, interrupt dispatch, I/O port map.
// Devices (8259A, timer, keyboard, UARTs) sit behind this; the system code
// reaches it only through base/hardware.h and base/console.h.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include "base/hardware.h"

namespace sim {

enum class ClockMode { Virtual, Real };

struct MachineConfig {
    ClockMode clock = ClockMode::Virtual;
    uint64_t seed = 0;            // 0: no jitter; otherwise event times are jittered from it
    uint32_t poll_cost_ns = 1000; // virtual time one poll point costs
};

// Power-on: clock at 0, vector table holding the BIOS's own handlers,
// 8259A as the BIOS leaves it, timer ticking, keyboard empty, no UARTs.
void machine_reset(const MachineConfig& config);
const MachineConfig& machine_config();

uint64_t now_ns();
// The host's own clock on the machine's time scale. In real time it is the
// wall clock, which now_ns() follows but never passes (it falls behind while
// the host is stalled, and catches up); in virtual time it is now_ns(). A
// byte from a real device reaches the line no earlier than the host had it.
uint64_t host_now_ns();
void poll_point();

// Events: fn runs at a poll point at or after t_ns (with interrupts as they are).
uint64_t schedule_at(uint64_t t_ns, std::function<void()> fn);
void cancel_event(uint64_t id);
// A jitter of 0..max_ns drawn from the seed (0 when the seed is 0).
uint64_t jitter_ns(uint64_t max_ns);

// Advance the machine (as the foreground would by spinning) until done()
// holds or duration_ns of virtual/real time has passed from now. For tests
// and devices.
bool run_until(const std::function<bool()>& done, uint64_t duration_ns);

// I/O port map for devices. An unmapped port reads 0xFF.
using PortRead = std::function<uint8_t(uint16_t port)>;
using PortWrite = std::function<void(uint16_t port, uint8_t value)>;
void map_ports(uint16_t first, uint16_t count, PortRead read, PortWrite write);
void unmap_ports(uint16_t first, uint16_t count);

// CPU interrupt flag, for tests.
bool cpu_interrupts_enabled();

// The CPU and the vector table, for the devices.
extern InterruptHandler vector_table[256];
// set_vector calls per vector since power-on (for tests: was it ever replaced?).
extern unsigned vector_writes[256];
extern bool cpu_if;
void cpu_set_if(bool on);
void note_activity();          // something changed: the foreground is not just spinning
void dispatch_state_changed(); // IF, IRR, IMR or ISR moved: recheck dispatch
// Runs a handler as an interrupt would: IF cleared, put back afterwards.
void run_handler(InterruptHandler handler);
// Port map access without a poll point (hardware_sim.cpp adds that).
uint8_t machine_port_read(uint16_t port);
void machine_port_write(uint16_t port, uint8_t value);

// Input from outside the machine (a host's devices): while a hook is set the
// machine calls it every millisecond with 0, and in real time waits in it
// instead of sleeping until the next event. The hook delivers whatever has
// arrived and gives true when anything had. Power-on clears it.
using OutsideWait = bool (*)(uint64_t wait_ns);
void set_outside_wait(OutsideWait wait);
OutsideWait outside_wait();

} // namespace sim
