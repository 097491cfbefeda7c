// The trace reader and the analyser fed any bytes, in pieces whose size the
// input's first byte sets: no crash, no unbounded growth, and an answer
// that holds together.
#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnosis/analyser.h"
#include "diagnosis/html_page.h"
#include "diagnosis/output.h"
#include "diagnosis/trace_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t piece = (size_t)data[0] + 1;
    diagnosis::Analyser analyser;
    diagnosis::TraceReader reader(analyser);
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    for (size_t at = 0; at < n; at += piece) {
        reader.feed(text + at, piece < n - at ? piece : n - at);
        // Asked in the middle, as the run report does.
        if (at % (piece * 64) == 0) (void)analyser.result();
    }
    reader.finish();
    diagnosis::Analysis a = analyser.result();
    if (a.sentence.empty()) __builtin_trap();
    if (a.trace_lines == 0 && a.outcome != diagnosis::Outcome::NoDownload) __builtin_trap();
    if (a.trace_lines + a.foreign_lines > reader.lines()) __builtin_trap();
    if (a.handshake.size() > diagnosis::MAX_HANDSHAKE_KEPT || a.config.size() > diagnosis::MAX_CONFIG_KEPT ||
        a.loader.xoff.size() > diagnosis::MAX_XOFF_KEPT || a.code.xoff.size() > diagnosis::MAX_XOFF_KEPT)
        __builtin_trap();
    // The page keeps its bound however the trace runs (see the size test).
    if (a.activity.bin_ms > 0 && a.activity.pc.size() != diagnosis::ACTIVITY_BINS) __builtin_trap();
    if (a.rates.size() > diagnosis::MAX_RATES_KEPT) __builtin_trap();
    std::string page = diagnosis::render_html(a, "fuzz");
    if (page.find("<script") != std::string::npos) __builtin_trap();
    std::string out = diagnosis::render_text(a, "fuzz") + diagnosis::render_json(a, "fuzz") + page;
    return out.empty() ? 1 : 0;
}
