// The bytes on the line between the PC and the modem, on every side that
// keeps them: the downloader's own constants, the modem stand-in's table and
// the trace analyser's copies (which, like the stand-in's, are written apart
// from the downloader's so that a wrong byte shows as a disagreement). Every
// value that is fixed for this modem family is written here as the number it
// must be, so a side that is one off fails here whatever the others say. The
// bytes that are ours to choose (the entry sequence, the pass codes) only
// have to be the same on each side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "diagnosis/sentence.h"
#include "diagnosis/wire.h"
#include "host/ending/exit_codes.h"
#include "link/link.h"
#include "modem/modem_wire.h"
#include "protocol/handshake.h"
#include "protocol/modem_protocol.h"
#include "base/status.h"

namespace {

namespace wire = modem::wire;
namespace seen = diagnosis::wire;

constexpr long NO_CONSTANT = -1; // the side has no constant of its own for it

struct WireValue {
    const char* name;
    long fixed;                   // what it must be
    long system = NO_CONSTANT;    // the downloader's constant
    long standin = NO_CONSTANT;   // the stand-in's constant
    long diagnosis = NO_CONSTANT; // the analyser's copy
};

const WireValue WIRE_VALUES[] = {
    {.name = "ReadyAnswer", .fixed = 0x3F, .system = READY_ANSWER, .standin = wire::READY, .diagnosis = seen::READY[0]},
    {.name = "ReadyAnswerAlt1",
     .fixed = 0xE3,
     .system = READY_ANSWER_ALT1,
     .standin = wire::READY_ALT1,
     .diagnosis = seen::READY[1]},
    {.name = "ReadyAnswerAlt2",
     .fixed = 0xE4,
     .system = READY_ANSWER_ALT2,
     .standin = wire::READY_ALT2,
     .diagnosis = seen::READY[2]},
    {.name = "SyncByte", .fixed = 0x51, .system = SYNC_BYTE, .standin = wire::SYNC, .diagnosis = seen::SYNC},
    // The downloader expects its own sync byte back.
    {.name = "SyncEcho", .fixed = 0x51, .system = SYNC_BYTE, .standin = wire::SYNC_ECHO, .diagnosis = seen::SYNC},
    {.name = "SyncRate", .fixed = 19200, .standin = wire::SYNC_RATE, .diagnosis = seen::SYNC_SEND_RATE},
    {.name = "EchoRate", .fixed = 9600, .standin = wire::ECHO_RATE, .diagnosis = seen::SYNC_LISTEN_RATE},
    {.name = "CountryAny", .fixed = 0xE2, .system = COUNTRY_ANY, .diagnosis = seen::COUNTRY_ANY},
    {.name = "IdentityLength", .fixed = 4, .diagnosis = seen::IDENTITY_LENGTH},
    // Any other value in this identity byte has the downloader refuse the modem.
    {.name = "IdentityZeroByte", .fixed = 0x00, .standin = wire::IDENTITY_ZERO},
    {.name = "LoaderPassNumber",
     .fixed = 2,
     .system = LOADER_PASS_NUMBER,
     .standin = wire::LOADER_PASS_NUMBER,
     .diagnosis = seen::PASS_NUMBER[1]},
    {.name = "CodePassNumber",
     .fixed = 4,
     .system = CODE_PASS_NUMBER,
     .standin = wire::CODE_PASS_NUMBER,
     .diagnosis = seen::PASS_NUMBER[2]},
    {.name = "RefusalByte",
     .fixed = 0x00,
     .system = REFUSAL_BYTE,
     .standin = wire::REFUSAL,
     .diagnosis = seen::REFUSAL},
    {.name = "EraseStarted",
     .fixed = 21,
     .system = ST_ERASING,
     .standin = wire::ERASE_STARTED,
     .diagnosis = seen::ERASE_STARTED},
    {.name = "EraseDone", .fixed = 22, .system = ST_ERASED, .standin = wire::ERASE_DONE, .diagnosis = seen::ERASE_DONE},
    {.name = "VerdictOk",
     .fixed = 20,
     .system = ST_DOWNLOAD_OK,
     .standin = wire::VERDICT_OK,
     .diagnosis = seen::VERDICT_OK},
    {.name = "BadLineChecksum",
     .fixed = 24,
     .system = ST_BAD_LINE_CHECKSUM,
     .standin = wire::ERR_LINE_CHECKSUM,
     .diagnosis = seen::FIRST_ERROR},
    {.name = "BadCrc", .fixed = 25, .system = ST_BAD_CRC, .standin = wire::ERR_CRC},
    {.name = "InterGapTimeout", .fixed = 26, .system = ST_INTER_GAP_TIMEOUT, .standin = wire::ERR_GAP},
    {.name = "BlockEraseError", .fixed = 27, .system = ST_BLOCK_ERASE_ERROR, .standin = wire::ERR_BLOCK_ERASE},
    {.name = "WriteError", .fixed = 28, .system = ST_WRITE_ERROR, .standin = wire::ERR_WRITE},
    {.name = "BadVoltage",
     .fixed = 29,
     .system = ST_BAD_VOLTAGE,
     .standin = wire::ERR_VOLTAGE,
     .diagnosis = seen::LAST_ERROR},
    {.name = "Xon", .fixed = 0x11, .system = XON, .standin = wire::XON, .diagnosis = seen::XON},
    {.name = "Xoff", .fixed = 0x13, .system = XOFF, .standin = wire::XOFF, .diagnosis = seen::XOFF},
    // The configuration runner's line end; its constant is private to config_file.cpp.
    {.name = "ConfigLineEnd", .fixed = 0x0D, .diagnosis = seen::CONFIG_LINE_END},
    // The identities the downloader accepts.
    {.name = "SupportedPlatform1",
     .fixed = 13,
     .system = supported_platforms[0],
     .diagnosis = seen::SUPPORTED_PLATFORMS[0]},
    {.name = "SupportedPlatform2",
     .fixed = 12,
     .system = supported_platforms[1],
     .diagnosis = seen::SUPPORTED_PLATFORMS[1]},
    {.name = "SupportedPlatform3",
     .fixed = 2,
     .system = supported_platforms[2],
     .diagnosis = seen::SUPPORTED_PLATFORMS[2]},
    {.name = "SupportedPlatform4",
     .fixed = 5,
     .system = supported_platforms[3],
     .diagnosis = seen::SUPPORTED_PLATFORMS[3]},
    {.name = "SupportedPlatform5",
     .fixed = 9,
     .system = supported_platforms[4],
     .diagnosis = seen::SUPPORTED_PLATFORMS[4]},
    {.name = "SupportedCountry",
     .fixed = 0,
     .system = supported_countries[0],
     .diagnosis = seen::SUPPORTED_COUNTRIES[0]},
    // The exit codes the analyser tells the downloader's ends by, and the
    // downloader's own codes that a modem byte cannot be.
    {.name = "NotResponding", .fixed = 13, .system = ST_NOT_RESPONDING, .diagnosis = seen::NOT_RESPONDING},
    {.name = "HandshakeFailed", .fixed = 15, .system = ST_HANDSHAKE_FAILED, .diagnosis = seen::HANDSHAKE_FAILED},
    {.name = "PlatformMismatch", .fixed = 16, .system = ST_PLATFORM_MISMATCH, .diagnosis = seen::PLATFORM_MISMATCH},
    {.name = "CountryMismatch", .fixed = 18, .system = ST_COUNTRY_MISMATCH, .diagnosis = seen::COUNTRY_MISMATCH},
    {.name = "AbortedByUser", .fixed = 1, .system = ST_ABORTED_BY_USER, .diagnosis = seen::ABORTED_BY_USER},
    {.name = "Looking", .fixed = 23, .system = ST_LOOKING, .diagnosis = seen::LOOKING},
    {.name = "ImageCorrupt", .fixed = 30, .system = ST_IMAGE_CORRUPT, .diagnosis = seen::IMAGE_CORRUPT},
    {.name = "UnknownMessage", .fixed = 32, .system = ST_UNKNOWN_MESSAGE, .diagnosis = seen::UNKNOWN_MESSAGE},
    // The exit codes of a run that ends before it sends anything, and the
    // host program's own, that the analyser's sentences tell apart.
    {.name = "UsageShown", .fixed = 3, .system = ST_DONE, .diagnosis = seen::USAGE_SHOWN},
    {.name = "FirstCommandLineError",
     .fixed = 4,
     .system = ST_UNKNOWN_PARAMETER,
     .diagnosis = seen::FIRST_COMMAND_LINE_ERROR},
    {.name = "LastCommandLineError", .fixed = 12, .system = ST_SYNTAX_I, .diagnosis = seen::LAST_COMMAND_LINE_ERROR},
    {.name = "LineLost", .fixed = 74, .system = host::LINE_LOST_EXIT_CODE, .diagnosis = seen::LINE_LOST},
    {.name = "SettingRefused", .fixed = 78, .system = host::SETTINGS_EXIT_CODE, .diagnosis = seen::SETTING_REFUSED},
    // The downloader's waits, in ticks. Its own constants are private to its
    // phases (handshake.cpp, transfer.cpp): the mutation pass holds them to
    // these same numbers, and its test to the analyser's copies.
    {.name = "HandshakeTicks", .fixed = 180, .diagnosis = seen::HANDSHAKE_TICKS},
    {.name = "DrainTicks", .fixed = 2, .diagnosis = seen::DRAIN_TICKS},
    {.name = "EraseWaitTicks", .fixed = 1092, .diagnosis = seen::ERASE_WAIT_TICKS},
    {.name = "CongestionTicks", .fixed = 180, .diagnosis = seen::CONGESTION_TICKS},
    {.name = "VerdictTicks", .fixed = 108, .diagnosis = seen::VERDICT_TICKS},
    {.name = "LoaderRestartTicks", .fixed = 23, .diagnosis = seen::RESET_WAIT_TICKS},
};

void PrintTo(const WireValue& v, std::ostream* os) { *os << v.name; }

class WireValueTable : public ::testing::TestWithParam<WireValue> {};

TEST_P(WireValueTable, IsTheFixedValueOnEachSideThatHasIt) {
    const WireValue& v = GetParam();
    ASSERT_TRUE(v.system != NO_CONSTANT || v.standin != NO_CONSTANT || v.diagnosis != NO_CONSTANT)
        << v.name << " is pinned on no side";
    if (v.system != NO_CONSTANT) {
        EXPECT_EQ(v.system, v.fixed) << v.name << ": the downloader's constant";
    }
    if (v.standin != NO_CONSTANT) {
        EXPECT_EQ(v.standin, v.fixed) << v.name << ": the stand-in's constant";
    }
    if (v.diagnosis != NO_CONSTANT) {
        EXPECT_EQ(v.diagnosis, v.fixed) << v.name << ": the analyser's copy";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixed, WireValueTable, ::testing::ValuesIn(WIRE_VALUES),
                         [](const ::testing::TestParamInfo<WireValue>& row) { return std::string(row.param.name); });

// "a, b or c"
std::string listed(const std::vector<std::string>& items) {
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) list += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return list;
}

std::string hex(int b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b & 0xFF);
    return text;
}

// A refused platform's sentence lists the platforms the downloader accepts,
// in its order.
TEST(AnalyserCopies, TheSentencesPlatformListIsTheDownloadersList) {
    std::vector<std::string> platforms;
    for (int16_t p : supported_platforms) platforms.push_back(std::to_string(p));
    EXPECT_EQ(diagnosis::supported_platforms_named(), listed(platforms));
    EXPECT_EQ(std::size(seen::SUPPORTED_PLATFORMS), std::size(supported_platforms));
}

// A refused country's sentence lists the countries the downloader accepts,
// and then the byte it takes for any country.
TEST(AnalyserCopies, TheSentencesCountryListIsTheDownloadersList) {
    std::vector<std::string> countries;
    for (int16_t c : supported_countries) countries.push_back(hex(c));
    countries.push_back(hex(COUNTRY_ANY));
    EXPECT_EQ(diagnosis::supported_countries_named(), listed(countries));
    EXPECT_EQ(std::size(seen::SUPPORTED_COUNTRIES), std::size(supported_countries));
}

template <size_t N>
std::vector<uint8_t> bytes(const uint8_t (&a)[N]) {
    return std::vector<uint8_t>(a, a + N);
}

TEST(ChosenBytes, TheEntrySequenceIsTheSameTenBytesOnBothSides) {
    EXPECT_EQ(bytes(entry_sequence).size(), 10u);
    EXPECT_EQ(bytes(entry_sequence), bytes(wire::ENTRY_SEQUENCE));
    EXPECT_EQ(bytes(entry_sequence), bytes(seen::ENTRY)) << "the analyser's copy";
}

TEST(ChosenBytes, EachPassCodeIsTheSameOnBothSidesAndTheTwoPassesDiffer) {
    EXPECT_EQ(bytes(loader_pass_code), bytes(wire::LOADER_PASS_CODE));
    EXPECT_EQ(bytes(code_pass_code), bytes(wire::CODE_PASS_CODE));
    EXPECT_NE(bytes(loader_pass_code), bytes(code_pass_code));
    EXPECT_NE(bytes(wire::LOADER_PASS_CODE), bytes(wire::CODE_PASS_CODE));
}

} // namespace
