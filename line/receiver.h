// One direction of an asynchronous line as a receiver sees it: the characters
// a sender put on it (each with its own bit rate and framing), the line at
// mark between them, and a receiver that hunts for a start edge and samples
// mid-bit at its own rate. sample_character (frame.h) and the UART model's
// receiver both use it.
#pragma once
#include <cstdint>
#include <deque>
#include "line/framing.h"

namespace line {

struct LineChar {
    uint64_t start_ns = 0; // leading edge of the start bit
    uint32_t rate = 0;     // bit/s, never 0
    Framing framing;
    uint8_t byte = 0;

    // Start of bit i of the character (bit 0 is the start bit).
    uint64_t bit_ns(unsigned i) const { return start_ns + (uint64_t)i * 1000000000ull / rate; }
    uint64_t end_ns() const { return bit_ns(framing.bits_per_char()); }
    // Level of bit i: true = mark (1).
    bool bit_level(unsigned i) const;
};

// The middle of bit k of a character whose start bit begins at t0.
uint64_t mid_bit_ns(uint64_t t0, unsigned k, uint32_t rate);
// The middle of the first stop bit: when a receiver has the character.
uint64_t frame_done_ns(uint64_t t0, uint32_t rate, const Framing& f);

struct SampledFrame {
    bool started = false; // the start bit was still space at its middle
    uint8_t byte = 0;
    bool parity_error = false;
    bool framing_error = false; // first stop bit sampled as space
    uint64_t done_ns = 0;       // middle of the first stop bit: the receiver has the character
    bool exact = false;         // exactly one sender character at this rate and framing, from its start
};

class Receiver {
public:
    // Characters are added in the order their start bits begin.
    void add(const LineChar& c) { chars_.push_back(c); }
    // Level of the line at time t: mark unless a character's space bit covers it.
    bool level_at(uint64_t t) const;
    // The first mark-to-space edge at or after from, among the characters known so far.
    bool next_edge(uint64_t from, uint64_t& edge_ns) const;
    // What a receiver at rate/framing takes from a frame whose start edge is at t0.
    SampledFrame sample(uint64_t t0, uint32_t rate, const Framing& framing) const;
    // Forget characters that ended before t: no sample can reach back to them.
    void forget_before(uint64_t t);
    bool empty() const { return chars_.empty(); }
    void clear() { chars_.clear(); }

private:
    std::deque<LineChar> chars_;
};

} // namespace line
