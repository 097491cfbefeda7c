// The parity codes, written once.
#include "line/parity.h"

namespace line {

namespace {

const ParityRule RULES[] = {
    {'N', "none", false, false, false}, // no parity bit
    {'O', "odd", true, false, true},    // the ones with the bit: odd
    {'E', "even", true, false, false},  // the ones with the bit: even
    {'M', "mark", true, true, true},    // always 1
    {'S', "space", true, true, false},  // always 0
};
const ParityRule OUT_OF_RANGE = {'?', "?", false, false, false};

} // namespace

const ParityRule& parity_rule(uint8_t parity) {
    return parity < sizeof RULES / sizeof RULES[0] ? RULES[parity] : OUT_OF_RANGE;
}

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
    return ((ones & 1u) != 0) != rule.one;
}

} // namespace line
