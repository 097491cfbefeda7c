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
        {.parity = 0,
         .letter = 'N',
         .with_two = true,
         .with_three = true,
         .with_high_bit = true}, // no bit: the line stays at mark
        {.parity = 1, .letter = 'O', .with_two = true, .with_three = false, .with_high_bit = true},   // odd
        {.parity = 2, .letter = 'E', .with_two = false, .with_three = true, .with_high_bit = false},  // even
        {.parity = 3, .letter = 'M', .with_two = true, .with_three = true, .with_high_bit = true},    // mark
        {.parity = 4, .letter = 'S', .with_two = false, .with_three = false, .with_high_bit = false}, // space
        {.parity = 5,
         .letter = '?',
         .with_two = true,
         .with_three = true,
         .with_high_bit = true}, // no such code: as no bit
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
