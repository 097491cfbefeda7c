// The failure rows again from the modem's end of a real line: orv in real
// time on one end of a pty pair, orv-modem on the other with its own trace.
// That trace, read as the modem wrote it, names the same cause as orv's
// own: only the times, which the wall clock makes a little different each
// run, are left open. (The stand-in runs quick: no flash write time and a
// short erase, calculation and restart, which no sentence names.) The
// causes and their sentences are orv's end's table (failure_table.h).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/diagnosis/diagnosis_fixtures.h"
#include "tests/diagnosis/failure_table.h"
#include "tests/support/two_programs.h"
#include "tests/support/regex.h"

namespace {

using namespace diagtest;

// A failure case of the table run again from the modem's end: its name
// there gives the exit code, the outcome and the sentence.
struct Row {
    const char* name;
    const char* options;
    // For a row that stops a stream: the bytes the modem had when it spoke
    // as orv's end counts them, and the image it was taking.
    uint64_t had = 0;
    const char* image = nullptr;
    const char* rate = "57600"; // orv's /B and orv-modem's --rate
};

std::vector<Row> rows() {
    return {
        {.name = "silent", .options = "silent"},
        {.name = "echo_in_drain", .options = "echo-delay-ms=50"},
        {.name = "wrong_echo", .options = "echo=0x52"},
        {.name = "short_identity", .options = "short-identity=2"},
        {.name = "platform", .options = "platform=14"},
        {.name = "country", .options = "country=7"},
        {.name = "zero_byte", .options = "zero=5"},
        {.name = "erase_error", .options = "erase-end=27"},
        {.name = "loader_line_checksum", .options = "fail-loader=24@1000", .had = 1001, .image = LOADER_IMAGE},
        {.name = "code_crc", .options = "fail-code=25@20000", .had = 20001, .image = CODE_IMAGE},
        {.name = "code_unknown_byte", .options = "fail-code=0x41@500", .had = 501, .image = CODE_IMAGE},
        {.name = "code_held", .options = "xoff-code=forever@1000", .had = 1001, .image = CODE_IMAGE},
        {.name = "loader_no_verdict", .options = "verdict-loader=none"},
        {.name = "loader_bad_verdict", .options = "verdict-loader=25"},
        // A shorter restart than orv's end's case: the modem's end waits in real time.
        {.name = "code_pass_no_restart", .options = "restart-ms=20000/300"},
        // A whole download first, at the faster rate to keep it short.
        {.name = "config_held", .options = "xoff-config=forever@1", .rate = "115200"},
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
    const FailureCase& expected = failure_case(row.name);
    const std::string sentence = expected_sentence(expected);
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
    ASSERT_EQ(orv.code(), expected.exit_code) << orv.stdout_text() << orv.stderr_text();

    diagnosis::Analysis a = analyse_file(dir / "modem-trace.txt");
    EXPECT_EQ(a.end, diagnosis::End::Modem);
    EXPECT_EQ(a.line, "MODEM");
    EXPECT_EQ(a.outcome, expected.outcome) << a.sentence;
    EXPECT_EQ(a.status, expected.exit_code) << "the modem's trace and the program disagree on the exit code";
    EXPECT_TRUE(std::regex_match(a.sentence, with_any_times(sentence, row.image != nullptr)))
        << a.sentence << "\nexpected: " << sentence;
    if (row.image) {
        // What the modem had: no fewer bytes than it answered, a few more at
        // most, and the record named is the one its last byte belongs to.
        EXPECT_GE(a.facts.count, row.had);
        EXPECT_LE(a.facts.count, row.had + 16);
        ASSERT_GT(a.facts.count, 0u);
        if (expected.outcome != diagnosis::Outcome::StreamStalled) {
            EXPECT_EQ(a.facts.record, record_holding(read_file(row.image), a.facts.count - 1));
        }
    }
}

// The modem's trace of a whole download, held a while in each stream, cut
// at every wait up to the configuration: a trace that stops there holds no
// decision of the PC's, however long a wait it stops in.
TEST(ModemEndCut, EveryWaitOfAGoodDownloadEndsUndecided) {
    e2e::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    e2e::Proc modem, orv;
    std::ofstream(dir / "hvn.cfg", std::ios::binary) << CONFIG_FILE;
    e2e::start(modem,
               {e2e::MODEM, "--pty", "--rate", "115200", "--options",
                e2e::QUICK + ",xoff-loader=2000@3000,xoff-code=5000@20000", "--trace", dir / "modem-trace.txt",
                "--timeout", "120"},
               {}, dir.path, "modem");
    std::string line = e2e::where_modem_is(modem);
    ASSERT_FALSE(line.empty()) << modem.stderr_text();
    e2e::start(orv, {e2e::ORV, "/P", "/Q", "/B=115200"}, {"ORV_CLOCK=real", "ORV_COM2=" + line}, dir.path, "orv");
    ASSERT_TRUE(orv.wait(120000)) << "orv did not end";
    ASSERT_TRUE(modem.wait(20000)) << "orv-modem did not end";
    ASSERT_EQ(orv.code(), 0) << orv.stdout_text() << orv.stderr_text();
    std::string trace = read_file(dir / "modem-trace.txt");
    diagnosis::Analysis whole = analyse_file(dir / "modem-trace.txt");
    ASSERT_EQ(whole.outcome, diagnosis::Outcome::Success) << whole.sentence;
    double config = 0;
    for (const diagnosis::Phase& p : whole.phases)
        if (p.kind == diagnosis::PhaseKind::Config) config = p.start_ms;
    ASSERT_GT(config, 0);
    std::vector<Cut> cuts = cuts_of(trace, config);
    size_t held = 0;
    for (const Cut& c : cuts) {
        expect_undecided(c);
        held += c.held;
    }
    EXPECT_GE(cuts.size() - held, 8u);
    // The two long holds (2 s in the loader, 5 s in the modem code), each cut
    // while the PC still waits: no stall is taken to have happened.
    EXPECT_GE(held, 2u);
}

// orv-modem ended by a signal in the middle of the modem code: its trace
// ends with its end line, and the analysis names no wait and no exit code
// of the PC's (orv then loses its line).
TEST(ModemEndCut, ASignalEndsTheModemsTraceWithoutAnInventedWait) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(sig));
        e2e::TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        e2e::Proc modem, orv;
        e2e::start(modem,
                   {e2e::MODEM, "--pty", "--rate", "115200", "--options", e2e::QUICK, "--trace",
                    dir / "modem-trace.txt", "--timeout", "60"},
                   {}, dir.path, "modem");
        std::string line = e2e::where_modem_is(modem);
        ASSERT_FALSE(line.empty()) << modem.stderr_text();
        e2e::start(orv, {e2e::ORV, "/P", "/Q", "/B=115200"}, {"ORV_CLOCK=real", "ORV_COM2=" + line}, dir.path, "orv");
        bool in_code = false;
        for (uint64_t end = testproc::now_ms() + 30000; !in_code && testproc::now_ms() < end; testproc::pause_ms(50)) {
            diagnosis::Analysis so_far = analyse_file(dir / "modem-trace.txt");
            in_code = so_far.code.bytes > 2000;
        }
        ASSERT_TRUE(in_code);
        ASSERT_EQ(kill(modem.pid, sig), 0);
        ASSERT_TRUE(modem.wait(20000)) << "orv-modem did not end";
        ASSERT_TRUE(orv.wait(30000)) << "orv did not end";
        std::string trace = read_file(dir / "modem-trace.txt");
        EXPECT_NE(last_line(trace).find("MODEM EVENT end: stopped by a signal"), std::string::npos) << last_line(trace);
        diagnosis::Analysis a = analyse_file(dir / "modem-trace.txt");
        EXPECT_TRUE(a.end_seen);
        EXPECT_EQ(a.outcome, diagnosis::Outcome::Incomplete) << a.sentence;
        EXPECT_EQ(a.status, -1) << a.sentence;
        EXPECT_EQ(a.sentence.rfind("the trace ends during the modem code stream after ", 0), 0u) << a.sentence;
    }
}

INSTANTIATE_TEST_SUITE_P(RealLine, ModemEnd, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// The records the stream rows' sentences name are the ones that hold the
// faulty byte.
TEST(ModemEndRows, TheRecordsNamedHoldTheBytesAtFault) {
    EXPECT_EQ(record_holding(read_file(LOADER_IMAGE), 1000), 49u);
    EXPECT_EQ(record_holding(read_file(CODE_IMAGE), 20000), 954u);
    EXPECT_EQ(record_holding(read_file(CODE_IMAGE), 500), 25u);
}

} // namespace
