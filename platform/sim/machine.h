// The simulated PC: clock, events, interrupt dispatch, I/O port map.
// Devices (8259A, timer, keyboard, UARTs) sit behind this; the system code
// reaches it only through base/hardware.h and base/console.h.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include "base/hardware.h"
#include "platform/sim/clock_time.h"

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

MachineTime now();
// now() in plain nanoseconds, for the devices and tests that count on the
// machine's clock alone.
uint64_t now_ns();
// The host's own clock on the machine's time scale. In real time it is the
// wall clock, which now() follows but never passes (it falls behind while
// the host is stalled, and catches up); in virtual time it is now(). A
// byte from a real device reaches the line no earlier than the host had it.
HostTime host_now();
// The machine's clock reads t no sooner than the host's did: a time on the
// host's clock as the machine's, for what must not happen before it.
constexpr MachineTime on_machine_clock(HostTime t) { return MachineTime(t.ns); }
void poll_point();

// Events: fn runs at a poll point at or after t (with interrupts as they are).
uint64_t schedule_at(MachineTime t, std::function<void()> fn);
inline uint64_t schedule_at(uint64_t t_ns, std::function<void()> fn) {
    return schedule_at(MachineTime(t_ns), std::move(fn));
}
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

// Ending the run from inside. A part of the machine's world that can carry
// the run no further (a host line whose far end has gone) calls stop_run()
// with the exit code and the words that say why, from inside its own
// callback; the machine's loop acts on it at its next poll point, once that
// callback has returned, by calling the stop set with set_run_stop (which
// ends the process), or with none set (a machine driven by a test) by
// ending the process with exit_code. The first stop counts. Power-on
// forgets a stop not yet acted on, not the stop set.
using RunStop = void (*)(int exit_code, const std::string& why);
void set_run_stop(RunStop stop);
void stop_run(int exit_code, const std::string& why);
// A stop asked for and not yet acted on is acted on now: for the host, once
// the program has returned and no poll point follows.
void act_on_stop();

} // namespace sim
