// The parity bit of a character on the line, as the code in
// Framing::parity names it. Every end (the PC's UART, a tty, a remote
// port's server, the sampler) maps its own way of saying parity through
// this one rule.
#pragma once
#include <cstdint>

namespace line {

enum : uint8_t { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2, PARITY_MARK = 3, PARITY_SPACE = 4 };

struct ParityRule {
    char letter;      // in a framing's short form: the E of 7E1
    const char* name; // "even"
    bool present;     // the character carries a parity bit
    bool fixed;       // the bit is always `one` (mark, space); otherwise it
                      // makes the ones among the data bits and itself odd
                      // (`one`) or even
    bool one;
};

// A code out of range has no parity bit and the letter and name "?".
const ParityRule& parity_rule(uint8_t parity);
// The code of the rule with these fields; no parity when !present.
uint8_t parity_code(bool present, bool fixed, bool one);
// The parity bit's level for the low data_bits of byte (mark without one).
bool parity_level(uint8_t byte, uint8_t data_bits, uint8_t parity);

} // namespace line
