// Wall time of one whole download on the simulated PC in virtual time
// (defaults: COM2 at 57,600 bit/s to the modem stand-in, answered Y).
#include <benchmark/benchmark.h>

#include "tests/support/run_orv.h"

namespace {

void BM_WholeDownload(benchmark::State& state) {
    orvtest::RunSetup setup;
    setup.keys.assign(1, 'y');
    uint64_t virtual_ns = 0;
    int exit_code = -1;
    for (auto _ : state) {
        orvtest::RunResult r = orvtest::run_orv(setup);
        virtual_ns = r.virtual_ns;
        exit_code = r.exit_code;
    }
    state.counters["virtual_s"] = (double)virtual_ns / 1e9;
    state.counters["exit_code"] = exit_code;
}
BENCHMARK(BM_WholeDownload)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
