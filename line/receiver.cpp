// One direction of an asynchronous line, sampled bit by bit.
#include "line/receiver.h"

#include "line/parity.h"

namespace line {

// Middle of bit k of a frame starting at t0, at rate.
uint64_t mid_bit_ns(uint64_t t0, unsigned k, uint32_t rate) {
    // One division over half bits keeps rounding from adding up: at 9600 bit/s bit 0 gives 52083
    // ns and bit 1 gives 156250. A rate of 0 would divide by zero, so sample() returns before
    // calling this.
    return t0 + (2ull * k + 1) * 1000000000ull / (2ull * rate);
}

uint64_t frame_done_ns(uint64_t t0, uint32_t rate, const Framing& f) {
    return mid_bit_ns(t0, 1u + f.data_bits + (f.parity ? 1u : 0u), rate);
}

bool LineChar::bit_level(unsigned i) const {
    if (i == 0) return false;
    unsigned d = framing.data_bits;
    if (i <= d) return ((byte >> (i - 1)) & 1u) != 0;
    if (framing.parity && i == d + 1) return parity_level(byte, framing.data_bits, framing.parity);
    return true; // stop bits
}

bool Receiver::level_at(uint64_t t) const {
    // Newest first, so where characters overlap the one added last sets the level.
    for (auto it = chars_.rbegin(); it != chars_.rend(); ++it) {
        const LineChar& c = *it;
        if (c.start_ns > t || c.end_ns() <= t) continue;
        // Only an estimate, because bit_ns rounds down. At 9600 bit/s bit 1 starts at 104166 ns,
        // yet this gives 0 for that t; the loops below settle it.
        uint64_t i = (t - c.start_ns) * c.rate / 1000000000ull;
        while (i > 0 && c.bit_ns((unsigned)i) > t) --i;
        while (c.bit_ns((unsigned)i + 1) <= t) ++i;
        return c.bit_level((unsigned)i);
    }
    return true;
}

bool Receiver::next_edge(uint64_t from, uint64_t& edge_ns) const {
    for (const LineChar& c : chars_) {
        if (c.end_ns() <= from) continue;
        unsigned n = c.framing.bits_per_char();
        for (unsigned i = 0; i < n; ++i) {
            uint64_t t = c.bit_ns(i);
            if (t < from || c.bit_level(i)) continue;
            // A start bit makes an edge only if the line was at mark 1 ns earlier; time 0 counts
            // as preceded by mark.
            bool before = i == 0 ? (t == 0 || level_at(t - 1)) : c.bit_level(i - 1);
            if (before) {
                edge_ns = t;
                return true;
            }
        }
    }
    return false;
}

SampledFrame Receiver::sample(uint64_t t0, uint32_t rate, const Framing& f) const {
    SampledFrame r;
    if (rate == 0) return r;
    // Set even for a glitch, so a caller that resumes its search from done_ns moves past this
    // edge.
    r.done_ns = mid_bit_ns(t0, 0, rate);
    if (level_at(r.done_ns)) return r; // a glitch, not a start bit
    r.started = true;
    unsigned d = f.data_bits;
    unsigned k = 1;
    for (; k <= d; ++k)
        if (level_at(mid_bit_ns(t0, k, rate))) r.byte = (uint8_t)(r.byte | (1u << (k - 1)));
    if (f.parity) {
        bool p = level_at(mid_bit_ns(t0, k, rate));
        // Checked against the byte as sampled here, not as sent.
        r.parity_error = p != parity_level(r.byte, f.data_bits, f.parity);
        ++k;
    }
    r.done_ns = frame_done_ns(t0, rate, f);
    r.framing_error = !level_at(r.done_ns);
    for (const LineChar& c : chars_) {
        if (c.start_ns == t0 && c.rate == rate && c.framing == f) {
            r.exact = true;
            break;
        }
    }
    return r;
}

// Stops at the first character still needed; one ending exactly at t stays.
void Receiver::forget_before(uint64_t t) {
    while (!chars_.empty() && chars_.front().end_ns() < t) chars_.pop_front();
}

} // namespace line
