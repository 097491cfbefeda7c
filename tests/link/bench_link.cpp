// Line utilization while streaming through the transmit ring to a far end
// that never pauses: the bits the bytes need at the line's rate, against the
// time from the first start bit to the last stop bit. The foreground streams
// as the image transfer does: it queues while at most 10 bytes are pending
// and kicks the transmitter after every byte and while it waits.
#include <benchmark/benchmark.h>

#include "tests/link/link_fixture.h"

namespace {

struct Figures {
    double utilization = 0;
    double idle_ns = 0; // line time not spent on the bytes' own bits
};

Figures stream_utilization(uint8_t divisor, size_t bytes) {
    linktest::Bench b(2, 0, 1000, divisor);
    link_open(port_settings);
    size_t next = 0;
    while (next < bytes) {
        if (link_tx_pending() <= 10) link_queue_byte((uint8_t)(next++ * 37));
        link_kick_transmitter();
    }
    b.run_until([&] { return b.peer->received.size() == bytes && (b.uart->lsr & 0x40); }, 600000000000ull);
    link_close();
    const auto& r = b.peer->received;
    Figures f;
    if (r.size() != bytes) return f;
    double char_s = (double)r[0].framing.bits_per_char() / r[0].rate;
    double busy_s = (double)(r.back().start_ns - r.front().start_ns) / 1e9 + char_s;
    f.utilization = (double)bytes * char_s / busy_s;
    f.idle_ns = (busy_s - (double)bytes * char_s) * 1e9;
    return f;
}

void BM_LineUtilization(benchmark::State& state) {
    const uint8_t divisor = (uint8_t)state.range(0);
    const size_t bytes = (size_t)state.range(1);
    Figures f;
    for (auto _ : state) {
        f = stream_utilization(divisor, bytes);
        benchmark::DoNotOptimize(f);
    }
    state.counters["bit_rate"] = 115200.0 / divisor;
    state.counters["bytes"] = (double)bytes;
    state.counters["utilization_pct"] = 100.0 * f.utilization;
    state.counters["idle_line_ns"] = f.idle_ns;
}

BENCHMARK(BM_LineUtilization)->Args({12, 20000})->Args({1, 100000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
