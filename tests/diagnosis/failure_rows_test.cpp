// Every way a download can fail, ordered from the modem stand-in, run by
// the real program in virtual time with its trace and its run report: the
// trace read back gives the sentence that names the cause, the exit code
// the program really gave, and the same sentence from orv-trace and in the
// report's end line.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "diagnosis/analyser.h"
#include "diagnosis/trace_reader.h"
#include "tests/diagnosis/diagnosis_fixtures.h"
#include "tests/diagnosis/failure_table.h"

namespace {

using namespace diagtest;

using Row = FailureCase;

class FailureRow : public ::testing::TestWithParam<Row> {};

TEST_P(FailureRow, TheTraceNamesTheCause) {
    const Row& row = GetParam();
    if (row.image) {
        ASSERT_NE(row.sentence.find("{R}"), std::string::npos);
    }
    const std::string expected = expected_sentence(row);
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
    // orv-trace's exit code follows orv's: 0 wherever orv ended 0.
    EXPECT_EQ(tool.code, row.exit_code == 0 ? 0 : 1) << tool.err;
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

INSTANTIATE_TEST_SUITE_P(PcEnd, FailureRow, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

} // namespace

namespace {

// orv-trace refuses: exit 2, nothing on standard output, and the reason.
void expect_refused(const std::vector<std::string>& args, const std::string& said) {
    SCOPED_TRACE(said);
    TraceToolRun r = run_orv_trace(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
}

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
    for (const Case& c : cases) expect_refused(c.args, c.said);
}

// orv-trace never writes over what it reads, and reads nothing that never
// ends: the page refused where it is the trace (by its name, another name,
// a symlink or a hard link), a device refused; a FIFO and standard input
// are read.
TEST(OrvTrace, OutputsThatAreTheInputAndEndlessInputsAreRefused) {
    Scratch dir;
    OrvRun run = run_orv_virtual(dir, "country=7", {"/P", "/Q"});
    ASSERT_EQ(run.exit_code, 18);
    const std::string trace = dir / "trace.txt";
    const std::string before = read_file(trace);
    ASSERT_EQ(symlink(trace.c_str(), (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(link(trace.c_str(), (dir / "hard.txt").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{trace, "--html", trace}, "is the trace being read"},
        {{trace, "--html", dir.path + "/./trace.txt"}, "is the trace being read"},
        {{trace, "--html", dir / "link.txt"}, "is the trace being read"},
        {{dir / "link.txt", "--html", trace}, "is the trace being read"},
        {{trace, "--html", dir / "hard.txt"}, "is the trace being read"},
        {{"/dev/zero"}, "/dev/zero: a device, not a trace file"},
        {{"--json", "--html", "-", trace}, "both go to standard output"},
        {{"--version", trace}, "unknown option --version"},
        {{"--help", trace}, "unknown option --help"},
    };
    for (const Case& c : cases) {
        expect_refused(c.args, c.said);
        EXPECT_EQ(read_file(trace), before) << "the trace was written over: " << c.said;
    }
    // --html -: the page alone on standard output.
    TraceToolRun page = run_orv_trace({trace, "--html", "-"});
    EXPECT_EQ(page.code, 1);
    EXPECT_EQ(page.out.rfind("<!DOCTYPE html>", 0), 0u) << page.out.substr(0, 200);
    EXPECT_NE(page.out.find("it is made for another country"), std::string::npos);
    // A FIFO, written as it is read.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    testproc::Process writer;
    ASSERT_TRUE(testproc::start(writer, {"/bin/sh", "-c", "cat \"$0\" > \"$1\"", trace, dir / "fifo"}, {}));
    TraceToolRun fifo = run_orv_trace({dir / "fifo"});
    EXPECT_TRUE(writer.wait(10000));
    EXPECT_EQ(fifo.code, 1) << fifo.err;
    EXPECT_NE(fifo.out.find("it is made for another country"), std::string::npos) << fifo.out;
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
