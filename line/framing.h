// Character framing on an asynchronous line, as both of its ends set it.
#pragma once
#include <cstdint>

namespace line {

// Data bits 5..8, parity none/odd/even/mark/space, stop bits 1 or 2
// (the PC's UART takes it from LCR).
struct Framing {
    uint8_t data_bits = 8;
    uint8_t parity = 0; // 0 none, 1 odd, 2 even, 3 mark, 4 space (line/parity.h)
    uint8_t stop_bits = 1;
    unsigned bits_per_char() const { return 1u + data_bits + (parity ? 1u : 0u) + stop_bits; }
    bool operator==(const Framing&) const = default;
};

} // namespace line
