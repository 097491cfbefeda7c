// Every way a download can fail, ordered from the modem stand-in, run by
// the real program in virtual time with its trace and its run report: the
// trace read back gives the sentence that names the cause, the exit code
// the program really gave, and the same sentence from orv-trace and in the
// report's end line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "diagnosis/analyser.h"
#include "diagnosis/trace_reader.h"
#include "tests/diagnosis/diagnosis_fixtures.h"

namespace {

using namespace diagtest;

struct Row {
    const char* name;
    const char* options; // the stand-in's faults
    int exit_code;
    diagnosis::Outcome outcome;
    std::string sentence;        // {R}: the record that holds the byte at fault_offset
    const char* image = nullptr; // for {R}: LOADER_IMAGE or CODE_IMAGE
    uint64_t fault_offset = 0;
};

std::vector<Row> rows() {
    using O = diagnosis::Outcome;
    const std::string entry =
        "the modem never answered the entry sequence at 57,600 bit/s (nothing came back in 180 ticks): ";
    return {
        // The handshake.
        {"silent", "silent", 15, O::NoReady, entry + "check the cable, the port and that the modem is on"},
        {"junk_no_ready", "ready=none,junk=3", 15, O::NoReady,
         "the modem answered the entry sequence at 57,600 bit/s with 3 bytes (the first 0x0D) but no ready answer "
         "(0x3F, 0xE3 or 0xE4) in 180 ticks: it is not ready to take a download"},
        {"echo_in_drain", "echo-delay-ms=50", 15, O::EchoInDrain,
         "the echo of the sync byte came 51 ms after it, while this end still listened at 19,200 bit/s: it was "
         "garbled"},
        {"wrong_echo", "echo=0x52", 15, O::EchoWrong,
         "the modem answered the sync byte with 0x52 at 9,600 bit/s, 151 ms after it, not with its echo 0x51"},
        {"no_echo", "echo=none", 15, O::EchoMissing,
         "the modem never echoed the sync byte: nothing came in the 9.8 s this end listened at 9,600 bit/s after "
         "sending it at 19,200 bit/s"},
        {"short_identity", "short-identity=2", 15, O::IdentityShort,
         "the modem sent only 2 of its 4 identity bytes after the echo, so this end refused it"},
        {"platform", "platform=14", 16, O::PlatformRefused,
         "the modem reports platform 14 (0x0E), which this download does not support (13, 12, 2, 5 or 9): it is "
         "another model"},
        {"platform_top_bit", "platform=0x8D", 16, O::PlatformRefused,
         "the modem reports platform -115 (0x8D), which this download does not support (13, 12, 2, 5 or 9): it is "
         "another model"},
        {"country", "country=7", 18, O::CountryRefused,
         "the modem reports country 0x07, which this download does not support (0x00 or 0xE2): it is made for another "
         "country"},
        {"zero_byte", "zero=5", 15, O::ZeroRefused,
         "the modem's third identity byte was 0x05 where it must be 0x00, so this end refused it"},
        {"code_pass_no_restart", "restart-ms=20000/2000", 15, O::NoReady,
         "the modem took the loader but never answered the entry sequence of the code pass at 57,600 bit/s (nothing "
         "came back in 180 ticks): it did not restart into the loader"},
        // The flash erase.
        {"erase_error", "erase-end=27", 27, O::EraseFailed,
         "the modem ended its flash erase on the loader pass with 27 (a block erase error) instead of 22"},
        {"erase_start_twice", "erase-end=21", 21, O::EraseFailed,
         "the modem ended its flash erase on the loader pass with 21 (its erase start, again) instead of 22"},
        {"erase_other_byte", "erase-end=0x41", 65, O::EraseFailed,
         "the modem ended its flash erase on the loader pass with 0x41 instead of 22"},
        {"erase_never_ends", "erase-end=none", 13, O::EraseSilent,
         "the modem began its flash erase (0x15) on the loader pass but never reported its end (nothing in 60.0 s)"},
        {"erase_never_starts", "erase-start=none,erase-end=none", 13, O::EraseSilent,
         "the modem accepted the loader pass but never reported the start of its flash erase (nothing in 60.0 s)"},
        // The streams.
        {"loader_line_checksum", "fail-loader=24@1000", 24, O::StreamError,
         "the modem stopped the stream with 24 after 1,001 bytes of the loader: a bad line checksum in record {R}",
         LOADER_IMAGE, 1000},
        {"code_crc", "fail-code=25@20000", 25, O::StreamError,
         "the modem stopped the stream with 25 after 20,001 bytes of the modem code: a CRC error in record {R}",
         CODE_IMAGE, 20000},
        {"code_gap", "fail-code=26@2000", 26, O::StreamError,
         "the modem stopped the stream with 26 after 2,001 bytes of the modem code: an inter-gap timeout, it waited "
         "too long for the next byte of record {R} (the longest gap this end left was 24 ms)",
         CODE_IMAGE, 2000},
        {"code_block_erase", "fail-code=27@3000", 27, O::StreamError,
         "the modem stopped the stream with 27 after 3,001 bytes of the modem code: a block erase error at record {R}",
         CODE_IMAGE, 3000},
        {"code_write", "fail-code=28@4000", 28, O::StreamError,
         "the modem stopped the stream with 28 after 4,001 bytes of the modem code: a flash write error at record {R}",
         CODE_IMAGE, 4000},
        {"code_voltage", "fail-code=29@5000", 29, O::StreamError,
         "the modem stopped the stream with 29 after 5,001 bytes of the modem code: bad programming voltage at record "
         "{R}",
         CODE_IMAGE, 5000},
        {"code_unknown_byte", "fail-code=0x41@500", 32, O::StreamUnknown,
         "the modem sent 0x41 during the modem code after 501 bytes (record {R}), which this end takes for an unknown "
         "message: it ended the transfer",
         CODE_IMAGE, 500},
        {"loader_verdict_byte_mid_stream", "fail-loader=20@100", 32, O::StreamUnknown,
         "the modem sent 0x14 during the loader after 101 bytes (record {R}), which this end takes for an unknown "
         "message: it ended the transfer",
         LOADER_IMAGE, 100},
        {"code_held", "xoff-code=forever@1000", 13, O::StreamStalled,
         "the modem held the line with XOFF after 1,001 bytes of the modem code and did not let it go in 180 ticks "
         "(9.9 s)"},
        {"loader_held", "xoff-loader=forever@3000", 13, O::StreamStalled,
         "the modem held the line with XOFF after 3,001 bytes of the loader and did not let it go in 180 ticks (9.9 "
         "s)"},
        // The verdicts.
        {"loader_no_verdict", "verdict-loader=none", 13, O::VerdictMissing,
         "the modem took the whole of the loader (6,187 bytes) but gave no verdict in 108 ticks (5.9 s)"},
        {"loader_bad_verdict", "verdict-loader=25", 25, O::VerdictFailed,
         "the modem's verdict on the loader was 25 (a bad CRC), not 20, after all 6,187 bytes had gone out"},
        {"code_no_verdict", "verdict-code=none", 13, O::VerdictMissing,
         "the modem took the whole of the modem code (319,820 bytes) but gave no verdict in 108 ticks (5.9 s)"},
        {"code_verdict_byte", "verdict-code=0xC8", 200, O::VerdictFailed,
         "the modem's verdict on the modem code was 0xC8, not 20, after all 319,820 bytes had gone out"},
        // The configuration runner.
        {"config_held", "xoff-config=forever@1", 0, O::ConfigNotTaken,
         "the download went through, but the modem did not take configuration line 2: it held the line with XOFF and "
         "never let it go"},
        {"config_errors", "config=error", 0, O::Success,
         "the download went through: the loader (6,187 bytes) and the modem code (319,820 bytes) at 57,600 bit/s, the "
         "line 91.2% busy during the modem code, in 67.5 s; of 3 configuration lines, 3 answered ERROR (the first: "
         "line 1)"},
        {"config_unanswered", "config=mute", 0, O::Success,
         "the download went through: the loader (6,187 bytes) and the modem code (319,820 bytes) at 57,600 bit/s, the "
         "line 91.2% busy during the modem code, in 67.5 s; the modem answered none of 3 configuration lines"},
        {"good", "", 0, O::Success,
         "the download went through: the loader (6,187 bytes) and the modem code (319,820 bytes) at 57,600 bit/s, the "
         "line 91.2% busy during the modem code, in 67.5 s; 3 configuration lines answered"},
    };
}

// A row is shown by its name.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class FailureRow : public ::testing::TestWithParam<Row> {};

TEST_P(FailureRow, TheTraceNamesTheCause) {
    const Row& row = GetParam();
    std::string expected = row.sentence;
    if (row.image) {
        size_t at = expected.find("{R}");
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, 3, grouped_number(record_holding(read_file(row.image), row.fault_offset)));
    }
    Scratch dir;
    OrvRun run = run_orv_virtual(dir, row.options, {"/P", "/Q"});
    ASSERT_EQ(run.exit_code, row.exit_code) << run.out << run.err;

    diagnosis::Analysis a = analyse_file(dir / "trace.txt");
    EXPECT_EQ(a.end, diagnosis::End::Pc);
    EXPECT_EQ(a.line, "COM2");
    EXPECT_EQ(a.outcome, row.outcome) << a.sentence;
    EXPECT_EQ(a.status, row.exit_code) << "the analysis and the program disagree on the exit code";
    EXPECT_EQ(a.sentence, expected);

    // Written once, given by all: orv-trace's last line and the report's end.
    TraceToolRun tool = run_orv_trace({dir / "trace.txt"});
    EXPECT_EQ(tool.code, row.outcome == diagnosis::Outcome::Success ? 0 : 1) << tool.err;
    EXPECT_EQ(last_line(tool.out), expected);
    std::string end = last_line(read_file(dir / "report.jsonl"));
    EXPECT_NE(end.find("\"event\":\"end\""), std::string::npos) << end;
    EXPECT_NE(end.find("\"exit\":" + std::to_string(row.exit_code) + ","), std::string::npos) << end;
    EXPECT_NE(end.find("\"sentence\":\"" + expected + "\""), std::string::npos) << end;

    // The configuration runner says where it stopped in its own words; the
    // trace must agree.
    if (row.outcome == diagnosis::Outcome::ConfigNotTaken) {
        EXPECT_NE(run.out.find("Configuration stopped at line " + std::to_string(a.facts.config_line) + " of hvn.cfg"),
                  std::string::npos)
            << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(PcEnd, FailureRow, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

} // namespace

namespace {

// orv-trace on files that hold no trace: a message that says so, exit 2.
TEST(OrvTrace, FilesThatHoldNoTraceGetAClearMessage) {
    Scratch dir;
    std::ofstream(dir / "empty.txt").flush();
    std::ofstream(dir / "text.txt") << "Dear operator,\nthe modem is on the shelf.\n";
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary.push_back((char)(i * 131 % 256));
    std::ofstream(dir / "binary.bin", std::ios::binary) << binary;
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{dir / "missing.txt"}, "missing.txt: No such file or directory"},
        {{dir.path}, "a directory, not a trace file"},
        {{dir / "empty.txt"}, "empty: there is no line trace in it"},
        {{dir / "text.txt"}, "not a line trace: none of its 2 lines is a trace event"},
        {{dir / "binary.bin"}, "not a line trace"},
        {{"--colour", dir / "empty.txt"}, "unknown option --colour"},
        {{}, "usage: orv-trace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        TraceToolRun r = run_orv_trace(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// --json: one document, with the outcome and the sentence the text gives.
TEST(OrvTrace, JsonIsOneDocumentWithTheSameSentence) {
    Scratch dir;
    OrvRun run = run_orv_virtual(dir, "country=7", {"/P", "/Q"});
    ASSERT_EQ(run.exit_code, 18);
    TraceToolRun text = run_orv_trace({dir / "trace.txt"});
    TraceToolRun json = run_orv_trace({"--json", dir / "trace.txt"});
    EXPECT_EQ(json.code, 1);
    ASSERT_GT(json.out.size(), 2u);
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "more than one line";
    EXPECT_NE(json.out.find("\"outcome\":\"country-refused\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"exit\":18,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"sentence\":\"" + last_line(text.out) + "\""), std::string::npos) << json.out;
}

} // namespace

namespace {

// Runs that end before the modem is touched: the trace holds only the
// run's end mark, and the sentence says why nothing went out.
TEST(ProgramOnlyEnds, TheSentenceSaysWhyNothingWentOut) {
    struct Case {
        std::vector<std::string> switches;
        int exit_code;
        const char* sentence;
    };
    const Case cases[] = {
        // (standard input is empty: the prompt is answered with the N typed at its end)
        {{}, 1, "the operator answered no at the confirmation: nothing was sent to the modem"},
        {{"/?"}, 3, "the program showed its usage text or about screen: nothing was sent to the modem"},
        {{"/B=1234"}, 7, "the command line was refused (exit code 7): nothing was sent to the modem"},
        {{"/X"}, 4, "the command line was refused (exit code 4): nothing was sent to the modem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        Scratch dir;
        OrvRun run = run_orv_virtual(dir, "", c.switches);
        ASSERT_EQ(run.exit_code, c.exit_code) << run.out;
        EXPECT_EQ(analyse_file(dir / "trace.txt").sentence, c.sentence);
        EXPECT_NE(last_line(read_file(dir / "report.jsonl")).find(std::string("\"sentence\":\"") + c.sentence + "\""),
                  std::string::npos)
            << read_file(dir / "report.jsonl");
    }
}

} // namespace
