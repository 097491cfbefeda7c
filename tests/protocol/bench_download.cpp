// Whole downloads in virtual time: how busy the line is during each stream
// at every bit rate, how close the download comes to the time the line and
// the modem leave it, and how long simulating it takes on this machine.
//
// Counters (virtual time, from the stand-in's journal):
//   loader_util, code_util  per cent of the stream's span that characters fill
//   virtual_s               the whole run
//   floor_s                 line time of every byte on the line (both ways),
//                           plus the stand-in's erase and calculating times
//                           and its restart into the loader
//   fixed_s                 what the floor leaves out by design: the program's
//                           settle wait, its restart wait beyond the modem's
//                           restart, its two drains, and the stand-in's echo delays
// The benchmark's own time is the wall time of simulating one run.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/protocol/download_run.h"

namespace {

constexpr double TICK_S = 65536.0 / 1193182.0;

struct Span {
    uint64_t begin_ns = 0, end_ns = 0;
};

uint64_t char_ns(uint32_t rate) { return 10ull * 1000000000ull / rate; }

// Share of the stream's span that its characters fill: from the start bit
// of its first character to the stop bit of its last.
double stream_utilization(const modem::Journal& j, const Span& s) {
    uint64_t first = 0, last = 0, busy = 0;
    size_t n = 0;
    for (const modem::HeardChar& c : j.heard) {
        if (c.t_ns <= s.begin_ns || c.t_ns > s.end_ns) continue;
        uint64_t len = char_ns(c.sent_rate);
        if (n == 0) first = c.t_ns - len;
        last = c.t_ns;
        busy += len;
        n++;
    }
    return n && last > first ? (double)busy / (double)(last - first) : 0.0;
}

// Streams begin when the modem is erased and end at the end-of-file record.
void stream_spans(const modem::Journal& j, Span spans[2]) {
    int pass = -1;
    for (const modem::ModemEvent& e : j.events) {
        if (e.text.rfind("erased, waiting for records", 0) == 0 && pass < 1) spans[++pass].begin_ns = e.t_ns;
        if (e.text.rfind("end-of-file record", 0) == 0 && pass >= 0) spans[pass].end_ns = e.t_ns;
    }
}

void run_download(benchmark::State& state, const std::string& modem_options) {
    const uint32_t rate = (uint32_t)state.range(0);
    const std::vector<std::string> args = {"/Q", "/B=" + std::to_string(rate)};
    prottest::Download d;
    for (auto _ : state) {
        d = prottest::download(args, modem_options);
    }
    if (!d.modem || d.result.exit_code != 0) {
        state.SkipWithError(
            ("download failed: exit " + std::to_string(d.result.exit_code) + " " + d.modem_error).c_str());
        return;
    }
    const modem::Journal& j = d.journal();
    Span spans[2];
    stream_spans(j, spans);
    state.counters["loader_util"] = 100.0 * stream_utilization(j, spans[0]);
    state.counters["code_util"] = 100.0 * stream_utilization(j, spans[1]);

    const modem::Options& o = d.modem->options();
    double line_s = 0;
    for (const modem::HeardChar& c : j.heard) line_s += (double)char_ns(c.sent_rate) / 1e9;
    for (const modem::SentChar& c : j.sent) line_s += (double)char_ns(c.rate) / 1e9;
    const double modem_s =
        (o.erase_ms.loader + o.erase_ms.code + o.calc_ms.loader + o.calc_ms.code + o.restart_ms.loader) / 1000.0;
    const double restart_s = o.restart_ms.loader / 1000.0;
    const double reset_wait_s = 23 * TICK_S;
    const double fixed_s = 12 * TICK_S + (reset_wait_s > restart_s ? reset_wait_s - restart_s : 0) + 2 * 2 * TICK_S +
                           (o.echo_delay_ms.loader + o.echo_delay_ms.code) / 1000.0;
    state.counters["virtual_s"] = (double)d.result.virtual_ns / 1e9;
    state.counters["floor_s"] = line_s + modem_s;
    state.counters["fixed_s"] = fixed_s;
}

// A modem whose flash keeps up with the line: it never sends XOFF, so the
// figures are the program's own.
void BM_DownloadKeepingUp(benchmark::State& state) { run_download(state, "flash-write-us-per-byte=0"); }
// The stand-in as shipped, pacing the stream with XOFF and XON.
void BM_DownloadPaced(benchmark::State& state) { run_download(state, ""); }

// Each at every rate the command line offers.
void at_every_rate(benchmark::internal::Benchmark* b) {
    for (int rate : {9600, 19200, 38400, 57600, 115200}) b->Arg(rate);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

} // namespace

BENCHMARK(BM_DownloadKeepingUp)->Apply(at_every_rate);
BENCHMARK(BM_DownloadPaced)->Apply(at_every_rate);

BENCHMARK_MAIN();
