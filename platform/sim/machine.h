// The simulated PC: clock, events, interrupt dispatch, I/O port map.
// Devices (8259A, timer, keyboard, UARTs) sit behind this; the system code
// reaches it only through link/hardware.h and run/console.h.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

enum class ClockMode { Virtual, Real };

struct MachineConfig {
    ClockMode clock = ClockMode::Virtual;
    uint64_t seed = 0;          // 0: no jitter; otherwise event times are jittered from it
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

// 8259A input lines (edge-triggered: a request is latched on a rise).
void pic_set_line(int irq, bool level);
uint8_t pic_mask();          // for tests
uint8_t pic_in_service();    // for tests
unsigned pic_eoi_count();    // non-specific EOIs written so far

// CPU interrupt flag, for tests.
bool cpu_interrupts_enabled();

// Input from outside the machine (a host's devices): while a hook is set the
// machine calls it every millisecond with 0, and in real time waits in it
// instead of sleeping until the next event. The hook delivers whatever has
// arrived and gives true when anything had. Power-on clears it.
using OutsideWait = bool (*)(uint64_t wait_ns);
void set_outside_wait(OutsideWait wait);
OutsideWait outside_wait();

} // namespace sim
