// Following a run report: the lines orv writes as the run goes, read while
// the file grows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gang/report.h"
#include "tests/support/test_process.h"

namespace {

using gang::ReportChange;
using gang::ReportState;

// A good run's report as orv writes it, with a field and an event this
// reader does not know.
const char* const GOOD_RUN[] = {
    R"x({"event":"start","t_ms":0,"version":1,"orv_version":"1.0.0 (abc1234)","pid":4242,"args":["/P","/B=115200"],"ports":{"COM2":"/dev/pts/7"}})x",
    R"({"event":"phase","t_ms":812.4,"phase":"handshake-loader","rate":115200})",
    R"({"event":"phase","t_ms":2500,"phase":"loader","rate":115200})",
    R"({"event":"progress","t_ms":2600,"phase":"loader","bytes":1234,"total":6180,"percent":20})",
    R"({"event":"progress","t_ms":3100,"phase":"loader","bytes":6180,"total":6180,"percent":100})",
    R"({"event":"phase","t_ms":3600,"phase":"reset-wait"})",
    R"({"event":"phase","t_ms":6000,"phase":"handshake-code","rate":115200,"extra":{"a":[1,2]}})",
    R"({"event":"phase","t_ms":7000,"phase":"code","rate":115200})",
    R"({"event":"progress","t_ms":8000,"phase":"code","bytes":6396,"total":319820,"percent":2})",
    R"({"event":"xoff","t_ms":9000,"phase":"code","bytes":100000,"ms":300.2})",
    R"({"event":"xoff","t_ms":9500,"phase":"code","bytes":110000,"ms":99.8})",
    R"({"event":"something-new","t_ms":9600,"what":"a later version's"})",
    R"({"event":"progress","t_ms":40000,"phase":"code","bytes":319820,"total":319820,"percent":100})",
    R"({"event":"phase","t_ms":41000,"phase":"config"})",
    R"({"event":"end","t_ms":70123.0,"exit":0,"ok":true,"status":"Modem reports successful download!","sentence":"All 319820 bytes went."})",
};

TEST(Report, AGoodRunReadsAsItWent) {
    ReportState s;
    std::vector<ReportChange> changes;
    for (const char* line : GOOD_RUN) {
        changes.push_back(gang::report_apply(line, s));
        // Half-way, the state is that of the run so far.
        if (std::string(line).find("\"bytes\":6396") != std::string::npos) {
            EXPECT_EQ(s.phase, "code");
            EXPECT_EQ(s.stream, "code");
            EXPECT_EQ(s.percent, 2);
            EXPECT_FALSE(s.ended);
        }
    }
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.pid, 4242);
    EXPECT_EQ(s.orv_version, "1.0.0 (abc1234)");
    EXPECT_EQ(s.phase, "config");
    EXPECT_EQ(s.rate, 115200); // a phase line without a rate keeps the one known
    EXPECT_EQ(s.percent, 100);
    EXPECT_EQ(s.xoff_spans, 2);
    EXPECT_DOUBLE_EQ(s.xoff_ms, 400.0);
    EXPECT_TRUE(s.ended);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(s.status, "Modem reports successful download!");
    EXPECT_EQ(s.sentence, "All 319820 bytes went.");
    EXPECT_DOUBLE_EQ(s.t_ms, 70123.0);
    EXPECT_EQ(s.bad_lines, 0);
    std::vector<ReportChange> expected = {
        ReportChange::Started,  ReportChange::Phase, ReportChange::Phase, ReportChange::Progress,
        ReportChange::Progress, ReportChange::Phase, ReportChange::Phase, ReportChange::Phase,
        ReportChange::Progress, ReportChange::Xoff,  ReportChange::Xoff,  ReportChange::Unknown,
        ReportChange::Progress, ReportChange::Phase, ReportChange::Ended,
    };
    EXPECT_EQ(changes, expected);
}

// There is no start line here, so the state has to build up from whatever lines come. The end line
// carries no rate either, and the 57600 of the phase line must survive it.
TEST(Report, AFailedRunKeepsItsSentenceAndCode) {
    ReportState s;
    gang::report_apply(R"({"event":"phase","t_ms":1,"phase":"code","rate":57600})", s);
    gang::report_apply(
        R"({"event":"end","t_ms":35000,"exit":25,"ok":false,"status":"ERROR(25) Modem reports bad CRC","sentence":"The modem reported a bad CRC after 150000 bytes of the code."})",
        s);
    EXPECT_TRUE(s.ended);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.exit_code, 25);
    EXPECT_EQ(s.rate, 57600);
    EXPECT_EQ(s.status, "ERROR(25) Modem reports bad CRC");
    EXPECT_EQ(s.sentence, "The modem reported a bad CRC after 150000 bytes of the code.");
}

TEST(Report, LinesThatAreNoEventAreCountedAndChangeNothing) {
    const char* const lines[] = {
        "not json",
        "[1,2]",
        R"({"t_ms":5})",
        R"({"event":7})",
        R"({"event":"end","exit":0)",
        R"({"event":"end","t_ms":1e400,"exit":0})", // a number no double holds
    };
    ReportState s;
    for (const char* l : lines) EXPECT_EQ(gang::report_apply(l, s), ReportChange::None) << l;
    EXPECT_EQ(s.bad_lines, 6);
    EXPECT_FALSE(s.ended);
    EXPECT_TRUE(s.phase.empty());
    // A blank line is no line at all.
    EXPECT_EQ(gang::report_apply("  \r", s), ReportChange::None);
    EXPECT_EQ(s.bad_lines, 6);
    // "ok" is true only when it says true, whatever else is there.
    gang::report_apply(R"({"event":"end","exit":0,"ok":"yes"})", s);
    EXPECT_TRUE(s.ended);
    EXPECT_FALSE(s.ok);
}

TEST(Report, PercentOutsideItsRangeIsHeldToIt) {
    ReportState s;
    // 250 is held to 100 and then -4 to 0, on the same state, so the percent may also go down from
    // one line to the next.
    gang::report_apply(R"({"event":"progress","phase":"code","percent":250})", s);
    EXPECT_EQ(s.percent, 100);
    gang::report_apply(R"({"event":"progress","phase":"code","percent":-4})", s);
    EXPECT_EQ(s.percent, 0);
}

// The file as another process writes it: in pieces that end anywhere,
// so a line is taken only once its newline is there.
TEST(ReportFollower, TakesWholeLinesOnlyAsTheFileGrows) {
    testproc::TempDir dir("gang-follow");
    // The follower keeps its place in the file and any unfinished line between calls, so one
    // object has to serve one report from first to last.
    gang::ReportFollower f;
    f.path = dir / "report.jsonl";
    std::vector<std::string> got;
    auto take = [&](const std::string& l) { got.push_back(l); };

    // Not there yet: the run has not opened it.
    EXPECT_TRUE(f.follow(take));
    EXPECT_TRUE(got.empty());

    FILE* w = std::fopen(f.path.c_str(), "w");
    ASSERT_NE(w, nullptr);
    auto put = [&](const std::string& text) {
        std::fputs(text.c_str(), w);
        // Without the flush the piece would stay in this process's buffer and the follower would
        // find nothing new in the file.
        std::fflush(w);
    };
    put("{\"event\":\"start\"");
    EXPECT_TRUE(f.follow(take));
    EXPECT_TRUE(got.empty()) << "a line without its newline was taken";
    // This piece ends the first line and begins the second. One line comes out, joined from two
    // separate reads, and the beginning of the next is held back.
    put(",\"t_ms\":0}\n{\"event\":\"phase\",");
    f.follow(take);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "{\"event\":\"start\",\"t_ms\":0}");
    // Three newlines follow the held piece's start, so three lines come out, making four. The
    // blank one is passed on as an empty string; skipping it is left to `report_apply`.
    put("\"phase\":\"loader\"}\n\n{\"event\":\"end\"}\n");
    f.follow(take);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], "{\"event\":\"phase\",\"phase\":\"loader\"}");
    EXPECT_EQ(got[2], "");
    EXPECT_EQ(got[3], "{\"event\":\"end\"}");
    // Nothing new: nothing again.
    f.follow(take);
    EXPECT_EQ(got.size(), 4u);

    // A run that ended in the middle of a line: finish takes what is there.
    put("{\"event\":\"xo");
    // `finish` is for when the writer is gone, because it hands over the rest without waiting for
    // a newline. While the run still writes, that would split a line in two.
    f.finish(take);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4], "{\"event\":\"xo");
    std::fclose(w);
}

TEST(ReportFollower, AFileStartedAgainIsReadFromItsStart) {
    testproc::TempDir dir("gang-follow");
    gang::ReportFollower f;
    f.path = dir / "report.jsonl";
    std::vector<std::string> got;
    auto take = [&](const std::string& l) { got.push_back(l); };
    // These two lines are 68 bytes and the text written over them is 18. A follower that kept its
    // old place at 68 would look beyond the new end and miss the fresh line.
    std::ofstream(f.path) << "{\"event\":\"start\",\"t_ms\":0,\"pid\":1}\n{\"event\":\"phase\",\"phase\":\"code\"}\n";
    f.follow(take);
    ASSERT_EQ(got.size(), 2u);
    // Truncated and written afresh, shorter than before.
    std::ofstream(f.path, std::ios::trunc) << "{\"event\":\"start\"}\n";
    f.follow(take);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], "{\"event\":\"start\"}");
}

TEST(ReportFollower, ALargeReportIsReadWhole) {
    testproc::TempDir dir("gang-follow");
    gang::ReportFollower f;
    f.path = dir / "report.jsonl";
    {
        // The inner scope closes the stream, which writes out the last buffered lines before the
        // follower reads.
        std::ofstream out(f.path);
        for (int i = 0; i < 20000; ++i)
            out << "{\"event\":\"progress\",\"phase\":\"code\",\"percent\":" << i % 101 << "}\n";
    }
    ReportState s;
    size_t n = 0;
    // A single call has to hand over everything there is, nearly a million bytes, including lines
    // that straddle two reads if the file is read in blocks.
    f.follow([&](const std::string& l) {
        ++n;
        gang::report_apply(l, s);
    });
    EXPECT_EQ(n, 20000u);
    // 19999 % 101 is 1, so the state must show the last line's value and not the highest one seen.
    EXPECT_EQ(s.percent, 19999 % 101);
    EXPECT_EQ(s.bad_lines, 0);
}

} // namespace
