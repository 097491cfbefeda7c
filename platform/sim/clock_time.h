// Times on the clocks a simulated PC and its host lines deal with, a type
// for each clock: here the machine's own (sim::now()) and the host's on the
// machine's scale (sim::host_now()); the host lines add the monotonic wall
// clock on the same template (host/lines/wall_clock.h). A
// time on one clock is neither compared with nor taken for a time on
// another unless the code says so by name (sim::on_machine_clock, .ns).
// Durations are plain nanoseconds.
#pragma once
#include <compare>
#include <cstdint>

namespace sim {

template <typename Clock> struct TimeOn {
    uint64_t ns = 0;

    constexpr TimeOn() = default;
    constexpr explicit TimeOn(uint64_t at_ns) : ns(at_ns) {}

    friend constexpr auto operator<=>(TimeOn, TimeOn) = default;
    friend constexpr TimeOn operator+(TimeOn t, uint64_t after_ns) { return TimeOn(t.ns + after_ns); }
    friend constexpr TimeOn operator-(TimeOn t, uint64_t before_ns) { return TimeOn(t.ns - before_ns); }
    // How long from since to t (t no earlier than since).
    friend constexpr uint64_t operator-(TimeOn t, TimeOn since) { return t.ns - since.ns; }
};

template <typename Clock> constexpr TimeOn<Clock> later_of(TimeOn<Clock> a, TimeOn<Clock> b) { return a < b ? b : a; }
template <typename Clock> constexpr TimeOn<Clock> earlier_of(TimeOn<Clock> a, TimeOn<Clock> b) {
    return a < b ? a : b;
}

struct MachineClock;
struct HostClock;
// The machine's clock: what its devices and its program see.
using MachineTime = TimeOn<MachineClock>;
// The host's own clock on the machine's scale (see host_now()).
using HostTime = TimeOn<HostClock>;

} // namespace sim
