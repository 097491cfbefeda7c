// What a receiver makes of one character sent at another rate or framing.
#include "line/frame.h"
#include "line/receiver.h"

namespace line {

std::vector<SampledChar> sample_character(uint8_t byte, uint32_t tx_rate, const Framing& tx, uint32_t rx_rate,
                                          const Framing& rx) {
    std::vector<SampledChar> out;
    if (tx_rate == 0 || rx_rate == 0) return out;
    Receiver line;
    LineChar c;
    c.start_ns = 0;
    c.rate = tx_rate;
    c.framing = tx;
    c.byte = byte;
    line.add(c);
    uint64_t from = 0;
    uint64_t edge = 0;
    while (line.next_edge(from, edge)) {
        SampledFrame f = line.sample(edge, rx_rate, rx);
        if (f.started) out.push_back(SampledChar{f.byte, f.framing_error, f.done_ns});
        from = f.done_ns;
    }
    return out;
}

} // namespace line
