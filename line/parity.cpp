// The parity codes, written once.
#include "line/parity.h"

namespace line {

namespace {

// Indexed by parity code, so the rows must keep the order of PARITY_NONE to PARITY_SPACE.
const ParityRule RULES[] = {
    {.letter = 'N', .name = "none", .present = false, .fixed = false, .one = false}, // no parity bit
    {.letter = 'O', .name = "odd", .present = true, .fixed = false, .one = true},    // the ones with the bit: odd
    {.letter = 'E', .name = "even", .present = true, .fixed = false, .one = false},  // the ones with the bit: even
    {.letter = 'M', .name = "mark", .present = true, .fixed = true, .one = true},    // always 1
    {.letter = 'S', .name = "space", .present = true, .fixed = true, .one = false},  // always 0
};
const ParityRule OUT_OF_RANGE = {.letter = '?', .name = "?", .present = false, .fixed = false, .one = false};

} // namespace

const ParityRule& parity_rule(uint8_t parity) {
    return parity < sizeof RULES / sizeof RULES[0] ? RULES[parity] : OUT_OF_RANGE;
}

// The row's index is the code: present, fixed and one all true match the mark row and give 3.
// Without a parity bit the other two flags are ignored.
uint8_t parity_code(bool present, bool fixed, bool one) {
    if (!present) return PARITY_NONE;
    for (uint8_t p = 0; p < sizeof RULES / sizeof RULES[0]; ++p)
        if (RULES[p].present && RULES[p].fixed == fixed && RULES[p].one == one) return p;
    return PARITY_NONE;
}

bool parity_level(uint8_t byte, uint8_t data_bits, uint8_t parity) {
    const ParityRule& rule = parity_rule(parity);
    if (!rule.present) return true;
    if (rule.fixed) return rule.one;
    unsigned ones = 0;
    for (unsigned i = 0; i < data_bits; ++i) ones += (byte >> i) & 1u;
    // True when the data's ones and the rule disagree: 0x07 has three ones, so even parity sends
    // 1, making four, and odd parity sends 0.
    return ((ones & 1u) != 0) != rule.one;
}

} // namespace line
