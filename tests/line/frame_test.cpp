// One asynchronous character as a receiver at its own rate and framing sees it.
#include <gtest/gtest.h>

#include "line/frame.h"

namespace {

using line::Framing;

// Parity uses the line code's numbers: 0 for no bit, 1 odd, 2 even, 3 mark.
Framing framing(uint8_t data, uint8_t parity, uint8_t stop) {
    Framing f;
    f.data_bits = data;
    f.parity = parity;
    f.stop_bits = stop;
    return f;
}

// 8N1 and 7E1 both fill ten bit times, so crossing them changes only what the ninth bit means; 7N1
// fills nine.
const Framing F8N1 = framing(8, 0, 1);
const Framing F7N1 = framing(7, 0, 1);
const Framing F7E1 = framing(7, 2, 1);

struct Seen {
    uint8_t byte;
    bool framing_error;
};

// One sent byte may be seen as several characters. For 0x0F at 19200 read at 57600, the start bit
// covers receiver bits 0 to 2, giving two zero data bits, then six ones: 0xFC. The edge into d4
// starts a second character, whose ten bits all fall in the twelve low ones: 0x00 with no stop
// bit.
struct MismatchCase {
    const char* what;
    uint8_t byte;
    uint32_t tx_rate;
    Framing tx;
    uint32_t rx_rate;
    Framing rx;
    std::vector<Seen> seen;
};

// Worked out bit by bit: a receiver three times slower samples sender bits
// 1, 4, 7 and then the idle line; one three times faster reads the sender's
// start bit as its first data bits and can find a second start edge.
const MismatchCase MISMATCHES[] = {
    {"slower receiver, 0x00", 0x00, 57600, F8N1, 19200, F8N1, {{0xFC, false}}},
    {"slower receiver, false start then d1 edge", 0x01, 57600, F8N1, 19200, F8N1, {{0xFE, false}}},
    {"faster receiver, all space", 0x00, 19200, F8N1, 57600, F8N1, {{0x00, true}}},
    {"faster receiver, start bit only", 0xFF, 19200, F8N1, 57600, F8N1, {{0xFC, false}}},
    {"faster receiver, second start edge", 0x0F, 19200, F8N1, 57600, F8N1, {{0xFC, false}, {0x00, true}}},
    {"7E1 into 8N1, parity 1 read as d7", 0x43, 9600, F7E1, 9600, F8N1, {{0xC3, false}}},
    {"7E1 into 8N1, parity 0 read as d7", 0x41, 9600, F7E1, 9600, F8N1, {{0x41, false}}},
    {"8N1 into 7N1, d7 1 read as stop", 0xC1, 9600, F8N1, 9600, F7N1, {{0x41, false}}},
    {"8N1 into 7N1, d7 0 read as stop", 0x41, 9600, F8N1, 9600, F7N1, {{0x41, true}}},
};

TEST(SampleCharacter, MismatchedRateOrFramingGarblesAsTheBitsSay) {
    for (const MismatchCase& c : MISMATCHES) {
        SCOPED_TRACE(c.what);
        std::vector<line::SampledChar> got = line::sample_character(c.byte, c.tx_rate, c.tx, c.rx_rate, c.rx);
        // The sizes must agree before the loop indexes both lists.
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
    const Framing framings[] = {F8N1, F7E1, framing(8, 1, 2), framing(5, 0, 1), framing(6, 3, 1)};
    for (uint32_t rate : rates) {
        for (const Framing& f : framings) {
            // The division drops a fraction: 115200 gives 8680 ns, not 8680.6. Over the ten bits
            // at most before the stop bit, stop_start comes out less than 10 ns early.
            uint64_t bit = 1000000000ull / rate;
            for (unsigned b = 0; b < 256; ++b) {
                std::vector<line::SampledChar> got = line::sample_character((uint8_t)b, rate, f, rate, f);
                ASSERT_EQ(got.size(), 1u) << rate << " byte " << b;
                // Bits above the data bits never reach the line: with five data bits 0xE1 arrives
                // as 0x01.
                EXPECT_EQ(got[0].byte, (uint8_t)(b & ((1u << f.data_bits) - 1))) << rate << " byte " << b;
                EXPECT_FALSE(got[0].framing_error);
                // The receiver has the character inside the first stop bit.
                uint64_t stop_start = (uint64_t)(1 + f.data_bits + (f.parity ? 1 : 0)) * bit;
                // For 8 data bits, odd parity and two stop bits at 9600, the end must lie from
                // 1041660 to 1145826 ns, so the second stop bit is not waited for.
                EXPECT_GE(got[0].end_offset_ns, stop_start);
                EXPECT_LT(got[0].end_offset_ns, stop_start + bit + 1);
            }
        }
    }
}

// A rate of zero has no bit time, so on either side it must give an empty list, not a garbled
// character.
TEST(SampleCharacter, NoRateNoCharacter) {
    EXPECT_TRUE(line::sample_character(0x41, 0, F8N1, 9600, F8N1).empty());
    EXPECT_TRUE(line::sample_character(0x41, 9600, F8N1, 0, F8N1).empty());
}

} // namespace
