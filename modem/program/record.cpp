// The record, one fact a line, for an operator and for tests that read it.
#include "modem/program/record.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "modem/standin.h"

namespace modem {

// Writes the journal to standard output in a fixed order of lines: rates, passes, streams, flow
// control, configuration lines, events. Characters are tallied here by rate from the journal's
// lists, while the stream and buffer figures are printed as the journal has them. The journal is
// only read, and its nanosecond times appear as milliseconds, 1500000 as 1.500.
void print_record(LineMode mode, const Journal& j, const std::vector<uint32_t>& pc_rates) {
    std::printf("orv-modem: record of the download on %s\n", mode == LineMode::Listen ? "TCP" : "the line");
    std::printf("  operator rate heard: %u bit/s\n", j.operator_rate);
    if (mode == LineMode::Pty) {
        std::printf("  rates the PC set on the pty:");
        for (uint32_t r : pc_rates) std::printf(" %u", r);
        std::printf("\n");
    }
    // An ordered map, so lines come out by rising rate, not by first appearance: characters at
    // 115200, 57600, 115200 print one at 57600, then two at 115200.
    std::map<uint32_t, unsigned> by_rate;
    unsigned garbled = 0;
    for (const HeardChar& c : j.heard) {
        ++by_rate[c.sent_rate];
        garbled += c.garbled ? 1u : 0u;
    }
    for (auto& [rate, n] : by_rate) std::printf("  heard %u characters sent at %u bit/s\n", n, rate);
    std::printf("  heard garbled: %u\n", garbled);
    std::map<uint32_t, unsigned> sent_by_rate;
    for (const SentChar& c : j.sent) ++sent_by_rate[c.rate];
    for (auto& [rate, n] : sent_by_rate) std::printf("  sent %u characters at %u bit/s\n", n, rate);
    for (const PassSeen& p : j.passes) {
        // A refusal stands in place of a pass number and code, so those fields are left out.
        if (p.refusal) std::printf("  %.3f ms %s pass: refusal byte\n", (double)p.t_ns / 1e6, pass_name(p.pass_index));
        else
            std::printf("  %.3f ms %s pass: number %u code 0x%02X 0x%02X %s\n", (double)p.t_ns / 1e6,
                        pass_name(p.pass_index), p.number, p.code0, p.code1, p.accepted ? "accepted" : "refused");
    }
    for (int p = 0; p < 2; ++p) {
        // NO_BYTE means no verdict was sent for that pass. The temporary string lives until printf
        // returns, so its c_str() stays valid.
        std::printf("  %s stream: %u records, %u data bytes, verdict %s\n", pass_name(p), j.records[p], j.data_bytes[p],
                    j.verdicts[p] == NO_BYTE ? "none" : std::to_string(j.verdicts[p]).c_str());
    }
    std::printf("  bad checksums %u, buffer overflows %u, peak buffer %u, XOFF %u, XON %u\n", j.bad_checksums,
                j.overflows, j.peak_buffer, j.xoffs, j.xons);
    // Machine-readable: "bytes after XOFF: largest N", then every count in order.
    const std::vector<uint32_t> after = j.bytes_after_xoff();
    // Starts at 0 so that a download without any XOFF still prints "largest 0", followed by an
    // empty list.
    uint32_t largest = 0;
    for (uint32_t n : after) largest = std::max(largest, n);
    std::printf("  bytes after XOFF: largest %u\n", largest);
    std::printf("  bytes after each XOFF:");
    for (uint32_t n : after) std::printf(" %u", n);
    std::printf("\n");
    for (const std::string& c : j.config_lines) std::printf("  configuration line: \"%s\"\n", c.c_str());
    for (const ModemEvent& e : j.events) std::printf("  %.3f ms %s\n", (double)e.t_ns / 1e6, e.text.c_str());
}

} // namespace modem
