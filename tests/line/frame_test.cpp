// One asynchronous character as a receiver at its own rate and framing sees it.
#include <gtest/gtest.h>

#include "line/frame.h"

namespace {

using line::Framing;

// Parity is a code, not a letter: 0 is none, 1 odd, 2 even, 3 mark, so framing(7, 2, 1) is 7E1.
Framing framing(uint8_t data, uint8_t parity, uint8_t stop) {
    Framing f;
    f.data_bits = data;
    f.parity = parity;
    f.stop_bits = stop;
    return f;
}

// These stay above MISMATCHES, whose rows copy them: objects at namespace scope in one file are
// initialised in the order they are defined.
const Framing F8N1 = framing(8, 0, 1);
const Framing F7N1 = framing(7, 0, 1);
const Framing F7E1 = framing(7, 2, 1);

struct Seen {
    uint8_t byte;
    bool framing_error;
};

// The rows use designated initializers, which must follow the order of these fields. A row that
// leaves out tx or rx gets 8N1 for that end.
struct MismatchCase {
    const char* what;
    uint8_t byte;
    uint32_t tx_rate;
    Framing tx = F8N1;
    uint32_t rx_rate;
    Framing rx = F8N1;
    // In order of arrival. For 0x0F sent at 19,200 and read at 57,600, the start bit covers the
    // receiver's start, d0 and d1, and the ones after it give 0xFC. The fall into the sender's d4
    // then starts a second character, whose data and stop samples all land in d4 to d7, hence 0x00
    // with a framing error.
    std::vector<Seen> seen;
};

// Worked out bit by bit: a receiver three times slower samples sender bits
// 1, 4, 7 and then the idle line; one three times faster reads the sender's
// start bit as its first data bits and can find a second start edge.
const MismatchCase MISMATCHES[] = {
    {.what = "slower receiver, 0x00", .byte = 0x00, .tx_rate = 57600, .rx_rate = 19200, .seen = {{0xFC, false}}},
    {.what = "slower receiver, false start then d1 edge",
     .byte = 0x01,
     .tx_rate = 57600,
     .rx_rate = 19200,
     .seen = {{0xFE, false}}},
    {.what = "faster receiver, all space", .byte = 0x00, .tx_rate = 19200, .rx_rate = 57600, .seen = {{0x00, true}}},
    {.what = "faster receiver, start bit only",
     .byte = 0xFF,
     .tx_rate = 19200,
     .rx_rate = 57600,
     .seen = {{0xFC, false}}},
    {.what = "faster receiver, second start edge",
     .byte = 0x0F,
     .tx_rate = 19200,
     .rx_rate = 57600,
     .seen = {{0xFC, false}, {0x00, true}}},
    {.what = "7E1 into 8N1, parity 1 read as d7",
     .byte = 0x43,
     .tx_rate = 9600,
     .tx = F7E1,
     .rx_rate = 9600,
     .seen = {{0xC3, false}}},
    {.what = "7E1 into 8N1, parity 0 read as d7",
     .byte = 0x41,
     .tx_rate = 9600,
     .tx = F7E1,
     .rx_rate = 9600,
     .seen = {{0x41, false}}},
    {.what = "8N1 into 7N1, d7 1 read as stop",
     .byte = 0xC1,
     .tx_rate = 9600,
     .rx_rate = 9600,
     .rx = F7N1,
     .seen = {{0x41, false}}},
    {.what = "8N1 into 7N1, d7 0 read as stop",
     .byte = 0x41,
     .tx_rate = 9600,
     .rx_rate = 9600,
     .rx = F7N1,
     .seen = {{0x41, true}}},
};

TEST(SampleCharacter, MismatchedRateOrFramingGarblesAsTheBitsSay) {
    for (const MismatchCase& c : MISMATCHES) {
        SCOPED_TRACE(c.what);
        std::vector<line::SampledChar> got = line::sample_character(c.byte, c.tx_rate, c.tx, c.rx_rate, c.rx);
        // Stops the test here on a mismatch, since the loop below indexes c.seen by got's size.
        ASSERT_EQ(got.size(), c.seen.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].byte, c.seen[i].byte) << "character " << i;
            EXPECT_EQ(got[i].framing_error, c.seen[i].framing_error) << "character " << i;
            if (i > 0) {
                EXPECT_GT(got[i].end_offset_ns, got[i - 1].end_offset_ns);
            }
        }
    }
}

TEST(SampleCharacter, EqualRateAndFramingGiveEveryByteItself) {
    const uint32_t rates[] = {300, 9600, 57600, 115200};
    // 8O2, 5N1 and 6M1 join the two common framings, so that short characters, a second stop bit
    // and a parity bit are all covered.
    const Framing framings[] = {F8N1, F7E1, framing(8, 1, 2), framing(5, 0, 1), framing(6, 3, 1)};
    for (uint32_t rate : rates) {
        for (const Framing& f : framings) {
            // Whole nanoseconds, rounded down: 8680 at 115,200.
            uint64_t bit = 1000000000ull / rate;
            // Wider than a byte, so that the count can reach 256 and end the loop.
            for (unsigned b = 0; b < 256; ++b) {
                std::vector<line::SampledChar> got = line::sample_character((uint8_t)b, rate, f, rate, f);
                ASSERT_EQ(got.size(), 1u) << rate << " byte " << b;
                // Only the low data bits travel: with 5 of them 0xFF comes back as 0x1F.
                EXPECT_EQ(got[0].byte, (uint8_t)(b & ((1u << f.data_bits) - 1))) << rate << " byte " << b;
                EXPECT_FALSE(got[0].framing_error);
                // The receiver has the character inside the first stop bit.
                uint64_t stop_start = (uint64_t)(1 + f.data_bits + (f.parity ? 1 : 0)) * bit;
                // For 8N1 at 9,600 the stop bit starts at 9 * 104166 = 937494 ns, and the end must
                // fall before 1041661.
                EXPECT_GE(got[0].end_offset_ns, stop_start);
                EXPECT_LT(got[0].end_offset_ns, stop_start + bit + 1);
            }
        }
    }
}

TEST(SampleCharacter, NoRateNoCharacter) {
    // A zero rate at either end has no bit time, so the result must be empty, not a division by
    // zero.
    EXPECT_TRUE(line::sample_character(0x41, 0, F8N1, 9600, F8N1).empty());
    EXPECT_TRUE(line::sample_character(0x41, 9600, F8N1, 0, F8N1).empty());
}

} // namespace
