// The bytes on the line between the PC and the modem, on both sides: the
// downloader's own constants and the modem stand-in's table. Every byte that
// is fixed for this modem family is written here as the number it must be,
// so a side that is one off fails here whatever the other side says. The
// bytes that are ours to choose (the entry sequence, the pass codes) only
// have to be the same on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "link/link.h"
#include "modem/modem_wire.h"
#include "protocol/modem_protocol.h"
#include "base/status.h"

namespace {

namespace wire = modem::wire;

constexpr long NO_CONSTANT = -1; // the side has no constant of its own for it

struct WireValue {
    const char* name;
    long fixed;   // what it must be
    long system;  // the downloader's constant
    long standin; // the stand-in's constant
};

const WireValue WIRE_VALUES[] = {
    {"ReadyAnswer", 0x3F, READY_ANSWER, wire::READY},
    {"ReadyAnswerAlt1", 0xE3, READY_ANSWER_ALT1, wire::READY_ALT1},
    {"ReadyAnswerAlt2", 0xE4, READY_ANSWER_ALT2, wire::READY_ALT2},
    {"SyncByte", 0x51, SYNC_BYTE, wire::SYNC},
    // The downloader expects its own sync byte back.
    {"SyncEcho", 0x51, SYNC_BYTE, wire::SYNC_ECHO},
    {"SyncRate", 19200, NO_CONSTANT, wire::SYNC_RATE},
    {"EchoRate", 9600, NO_CONSTANT, wire::ECHO_RATE},
    {"CountryAny", 0xE2, COUNTRY_ANY, NO_CONSTANT},
    // Any other value in this identity byte has the downloader refuse the modem.
    {"IdentityZeroByte", 0x00, NO_CONSTANT, wire::IDENTITY_ZERO},
    {"LoaderPassNumber", 2, LOADER_PASS_NUMBER, wire::LOADER_PASS_NUMBER},
    {"CodePassNumber", 4, CODE_PASS_NUMBER, wire::CODE_PASS_NUMBER},
    {"RefusalByte", 0x00, REFUSAL_BYTE, wire::REFUSAL},
    {"EraseStarted", 21, ST_ERASING, wire::ERASE_STARTED},
    {"EraseDone", 22, ST_ERASED, wire::ERASE_DONE},
    {"VerdictOk", 20, ST_DOWNLOAD_OK, wire::VERDICT_OK},
    {"BadLineChecksum", 24, ST_BAD_LINE_CHECKSUM, wire::ERR_LINE_CHECKSUM},
    {"BadCrc", 25, ST_BAD_CRC, wire::ERR_CRC},
    {"InterGapTimeout", 26, ST_INTER_GAP_TIMEOUT, wire::ERR_GAP},
    {"BlockEraseError", 27, ST_BLOCK_ERASE_ERROR, wire::ERR_BLOCK_ERASE},
    {"WriteError", 28, ST_WRITE_ERROR, wire::ERR_WRITE},
    {"BadVoltage", 29, ST_BAD_VOLTAGE, wire::ERR_VOLTAGE},
    {"Xon", 0x11, XON, wire::XON},
    {"Xoff", 0x13, XOFF, wire::XOFF},
};

void PrintTo(const WireValue& v, std::ostream* os) { *os << v.name; }

class WireValueTable : public ::testing::TestWithParam<WireValue> {};

TEST_P(WireValueTable, IsTheFixedValueOnEachSideThatHasIt) {
    const WireValue& v = GetParam();
    ASSERT_TRUE(v.system != NO_CONSTANT || v.standin != NO_CONSTANT) << v.name << " is pinned on no side";
    if (v.system != NO_CONSTANT) {
        EXPECT_EQ(v.system, v.fixed) << v.name << ": the downloader's constant";
    }
    if (v.standin != NO_CONSTANT) {
        EXPECT_EQ(v.standin, v.fixed) << v.name << ": the stand-in's constant";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixed, WireValueTable, ::testing::ValuesIn(WIRE_VALUES),
                         [](const ::testing::TestParamInfo<WireValue>& row) { return std::string(row.param.name); });

template <size_t N>
std::vector<uint8_t> bytes(const uint8_t (&a)[N]) {
    return std::vector<uint8_t>(a, a + N);
}

TEST(ChosenBytes, TheEntrySequenceIsTheSameTenBytesOnBothSides) {
    EXPECT_EQ(bytes(entry_sequence).size(), 10u);
    EXPECT_EQ(bytes(entry_sequence), bytes(wire::ENTRY_SEQUENCE));
}

TEST(ChosenBytes, EachPassCodeIsTheSameOnBothSidesAndTheTwoPassesDiffer) {
    EXPECT_EQ(bytes(loader_pass_code), bytes(wire::LOADER_PASS_CODE));
    EXPECT_EQ(bytes(code_pass_code), bytes(wire::CODE_PASS_CODE));
    EXPECT_NE(bytes(loader_pass_code), bytes(code_pass_code));
    EXPECT_NE(bytes(wire::LOADER_PASS_CODE), bytes(wire::CODE_PASS_CODE));
}

} // namespace
