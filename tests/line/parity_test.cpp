// The parity bit on the line for each parity code, and its letter in a
// framing's short form (as in 7E1).
#include <gtest/gtest.h>

#include "line/parity.h"

namespace {

TEST(Parity, EachCodeGivesItsBitAndLetter) {
    // With 7 data bits: 0x41 has two ones, 0x43 three; 0xC1's eighth bit is
    // not data, so it counts as 0x41.
    const struct {
        uint8_t parity;
        char letter;
        bool with_two, with_three, with_high_bit;
    } cases[] = {
        {0, 'N', true, true, true},    // no bit: the line stays at mark
        {1, 'O', true, false, true},   // odd
        {2, 'E', false, true, false},  // even
        {3, 'M', true, true, true},    // mark
        {4, 'S', false, false, false}, // space
        {5, '?', true, true, true},    // no such code: as no bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parity);
        EXPECT_EQ(line::parity_rule(c.parity).letter, c.letter);
        EXPECT_EQ(line::parity_level(0x41, 7, c.parity), c.with_two);
        EXPECT_EQ(line::parity_level(0x43, 7, c.parity), c.with_three);
        EXPECT_EQ(line::parity_level(0xC1, 7, c.parity), c.with_high_bit);
    }
}

} // namespace
