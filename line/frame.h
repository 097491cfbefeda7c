// Bit-level sampling of one asynchronous character, for lines whose two ends
// may be set to different bit rates.
#pragma once
#include <cstdint>
#include <vector>
#include "line/framing.h"

namespace line {

struct SampledChar {
    uint8_t byte;
    bool framing_error;     // stop bit sampled as 0
    uint64_t end_offset_ns; // when the receiver has the character, from the sender's start bit
};

// What a receiver at rx_rate/rx framing makes of one character sent at
// tx_rate/tx framing, the line idle (mark) after it. Equal rates and framing
// give the byte itself; otherwise zero or more garbled characters.
std::vector<SampledChar> sample_character(uint8_t byte, uint32_t tx_rate, const Framing& tx, uint32_t rx_rate,
                                          const Framing& rx);

// Time one character takes on the line.
inline uint64_t char_time_ns(uint32_t bit_rate, const Framing& f) {
    return bit_rate ? (uint64_t)f.bits_per_char() * 1000000000ull / bit_rate : 0;
}

} // namespace line
