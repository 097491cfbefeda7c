// The failure rows again from the modem's end of a real line: orv in real
// time on one end of a pty pair, orv-modem on the other with its own trace.
// That trace, read as the modem wrote it, names the same cause as orv's
// own: only the times, which the wall clock makes a little different each
// run, are left open. (The stand-in runs quick: no flash write time and a
// short erase, calculation and restart, which no sentence below names.)
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/diagnosis/diagnosis_fixtures.h"
#include "tests/support/processes.h"
#include "tests/support/regex.h"

namespace {

using namespace diagtest;

struct Row {
    const char* name;
    const char* options;
    int exit_code;
    diagnosis::Outcome outcome;
    std::string sentence;
    // For a row that stops a stream: the bytes the modem had when it spoke
    // as orv's end counts them, and the image it was taking.
    uint64_t had = 0;
    const char* image = nullptr;
    const char* rate = "57600"; // orv's /B and orv-modem's --rate
};

std::vector<Row> rows() {
    using O = diagnosis::Outcome;
    return {
        {"silent", "silent", 15, O::NoReady,
         "the modem never answered the entry sequence at 57,600 bit/s (nothing came back in 180 ticks): check the "
         "cable, the port and that the modem is on"},
        {"echo_in_drain", "echo-delay-ms=50", 15, O::EchoInDrain,
         "the echo of the sync byte came 51 ms after it, while this end still listened at 19,200 bit/s: it was "
         "garbled"},
        {"wrong_echo", "echo=0x52", 15, O::EchoWrong,
         "the modem answered the sync byte with 0x52 at 9,600 bit/s, 151 ms after it, not with its echo 0x51"},
        {"short_identity", "short-identity=2", 15, O::IdentityShort,
         "the modem sent only 2 of its 4 identity bytes after the echo, so this end refused it"},
        {"platform", "platform=14", 16, O::PlatformRefused,
         "the modem reports platform 14 (0x0E), which this download does not support (13, 12, 2, 5 or 9): it is "
         "another model"},
        {"country", "country=7", 18, O::CountryRefused,
         "the modem reports country 0x07, which this download does not support (0x00 or 0xE2): it is made for another "
         "country"},
        {"zero_byte", "zero=5", 15, O::ZeroRefused,
         "the modem's third identity byte was 0x05 where it must be 0x00, so this end refused it"},
        {"erase_error", "erase-end=27", 27, O::EraseFailed,
         "the modem ended its flash erase on the loader pass with 27 (a block erase error) instead of 22"},
        {"loader_line_checksum", "fail-loader=24@1000", 24, O::StreamError,
         "the modem stopped the stream with 24 after 1,001 bytes of the loader: a bad line checksum in record 49", 1001,
         LOADER_IMAGE},
        {"code_crc", "fail-code=25@20000", 25, O::StreamError,
         "the modem stopped the stream with 25 after 20,001 bytes of the modem code: a CRC error in record 954", 20001,
         CODE_IMAGE},
        {"code_unknown_byte", "fail-code=0x41@500", 32, O::StreamUnknown,
         "the modem sent 0x41 during the modem code after 501 bytes (record 25), which this end takes for an unknown "
         "message: it ended the transfer",
         501, CODE_IMAGE},
        {"code_held", "xoff-code=forever@1000", 13, O::StreamStalled,
         "the modem held the line with XOFF after 1,001 bytes of the modem code and did not let it go in 180 ticks "
         "(9.9 s)",
         1001, CODE_IMAGE},
        {"loader_no_verdict", "verdict-loader=none", 13, O::VerdictMissing,
         "the modem took the whole of the loader (6,187 bytes) but gave no verdict in 108 ticks (5.9 s)"},
        {"loader_bad_verdict", "verdict-loader=25", 25, O::VerdictFailed,
         "the modem's verdict on the loader was 25 (a bad CRC), not 20, after all 6,187 bytes had gone out"},
        {"code_pass_no_restart", "restart-ms=20000/300", 15, O::NoReady,
         "the modem took the loader but never answered the entry sequence of the code pass at 57,600 bit/s (nothing "
         "came back in 180 ticks): it did not restart into the loader"},
        // A whole download first, at the faster rate to keep it short.
        {"config_held", "xoff-config=forever@1", 0, O::ConfigNotTaken,
         "the download went through, but the modem did not take configuration line 2: it held the line with XOFF and "
         "never let it go",
         0, nullptr, "115200"},
    };
}

// The sentence with its times (N ms, N s, N ticks) left open, and for a
// stream the bytes and the record too: the modem's trace counts what it had
// heard when it sent, and a loaded machine lets it hear a few more first.
std::regex with_any_times(const std::string& sentence, bool stream) {
    std::string escaped;
    for (char c : sentence) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    static const std::regex time(R"([0-9][0-9,]*(\\\.[0-9]+)? (ms|s|ticks)\b)");
    std::string pattern = std::regex_replace(escaped, time, "[0-9][0-9,.]* $2");
    if (stream) {
        static const std::regex counted(R"(([0-9][0-9,]*) bytes)"), record(R"(record [0-9][0-9,]*)");
        pattern = std::regex_replace(std::regex_replace(pattern, counted, "[0-9][0-9,]* bytes"), record,
                                     "record [0-9][0-9,]*");
    }
    return std::regex("^" + pattern + "$");
}

// A row is shown by its name.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ModemEnd : public ::testing::TestWithParam<Row> {};

TEST_P(ModemEnd, ItsTraceNamesTheSameCause) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    e2e::Proc modem, orv;
    std::ofstream(dir / "hvn.cfg", std::ios::binary) << CONFIG_FILE;
    e2e::start(modem,
               {e2e::MODEM, "--pty", "--rate", row.rate, "--options", e2e::QUICK + "," + row.options, "--trace",
                dir / "modem-trace.txt", "--timeout", "120"},
               {}, dir.path, "modem");
    std::string line = e2e::where_modem_is(modem);
    ASSERT_FALSE(line.empty()) << modem.stderr_text();
    e2e::start(orv, {e2e::ORV, "/P", "/Q", std::string("/B=") + row.rate}, {"ORV_CLOCK=real", "ORV_COM2=" + line},
               dir.path, "orv");
    ASSERT_TRUE(orv.wait(120000)) << "orv did not end";
    ASSERT_TRUE(modem.wait(20000)) << "orv-modem did not end";
    ASSERT_EQ(orv.code(), row.exit_code) << orv.stdout_text() << orv.stderr_text();

    diagnosis::Analysis a = analyse_file(dir / "modem-trace.txt");
    EXPECT_EQ(a.end, diagnosis::End::Modem);
    EXPECT_EQ(a.line, "MODEM");
    EXPECT_EQ(a.outcome, row.outcome) << a.sentence;
    EXPECT_EQ(a.status, row.exit_code) << "the modem's trace and the program disagree on the exit code";
    EXPECT_TRUE(std::regex_match(a.sentence, with_any_times(row.sentence, row.image != nullptr)))
        << a.sentence << "\nexpected: " << row.sentence;
    if (row.image) {
        // What the modem had: no fewer bytes than it answered, a few more at
        // most, and the record named is the one its last byte belongs to.
        EXPECT_GE(a.facts.count, row.had);
        EXPECT_LE(a.facts.count, row.had + 16);
        ASSERT_GT(a.facts.count, 0u);
        if (row.outcome != diagnosis::Outcome::StreamStalled) {
            EXPECT_EQ(a.facts.record, record_holding(read_file(row.image), a.facts.count - 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealLine, ModemEnd, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// The records named above are the ones that hold the faulty byte.
TEST(ModemEndRows, TheRecordsNamedHoldTheBytesAtFault) {
    EXPECT_EQ(record_holding(read_file(LOADER_IMAGE), 1000), 49u);
    EXPECT_EQ(record_holding(read_file(CODE_IMAGE), 20000), 954u);
    EXPECT_EQ(record_holding(read_file(CODE_IMAGE), 500), 25u);
}

} // namespace
