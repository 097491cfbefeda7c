// How fast the simulated PC runs: the cost of one poll point, and the wall
// time of a long foreground wait on a tick countdown in virtual time.
#include <benchmark/benchmark.h>

#include "base/hardware.h"
#include "platform/sim/machine.h"

namespace {

Shared<uint16_t> countdown;
InterruptHandler previous_tick;

void count_down() {
    uint16_t v = countdown.raw();
    if (v) countdown = (uint16_t)(v - 1);
    call_previous_handler(previous_tick);
}

void BM_PollPoint(benchmark::State& state) {
    sim::machine_reset(sim::MachineConfig{});
    for (auto _ : state) sim::poll_point();
}
BENCHMARK(BM_PollPoint);

void BM_PortWrite(benchmark::State& state) {
    sim::machine_reset(sim::MachineConfig{});
    for (auto _ : state) port_out(0x80, 0);
}
BENCHMARK(BM_PortWrite);

// 70 s of virtual time spent waiting on a countdown, as a whole download's
// waits would be if nothing else went on.
void BM_SeventySecondWait(benchmark::State& state) {
    for (auto _ : state) {
        sim::machine_reset(sim::MachineConfig{});
        previous_tick = get_vector(0x1C);
        set_vector(0x1C, count_down);
        countdown = 1275; // 70 s of ticks
        while (countdown) {}
        benchmark::DoNotOptimize(sim::now_ns());
    }
}
BENCHMARK(BM_SeventySecondWait)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
