// A good download's line use, as the analysis gives it from orv's trace,
// against the figure the download benchmark (tests/protocol/bench_download.cpp) takes
// from the stand-in's own record of what it heard: the share of each
// stream's span, from the first character's start bit to the last one's
// end, that characters fill. Both are measured here on one run.
#include <gtest/gtest.h>

#include <string>

#include "host/report/line_trace_file.h"
#include "line/trace.h"
#include "modem/standin.h"
#include "tests/diagnosis/diagnosis_fixtures.h"
#include "tests/support/run_orv.h"

namespace {

using namespace diagtest;

struct Span {
    uint64_t begin_ns = 0, end_ns = 0;
};

// The stand-in's view: a stream begins when it has erased and ends with
// the end-of-file record.
double heard_use(const modem::Journal& j, int pass) {
    Span spans[2];
    int p = -1;
    for (const modem::ModemEvent& e : j.events) {
        if (e.text.rfind("erased, waiting for records", 0) == 0 && p < 1) spans[++p].begin_ns = e.t_ns;
        if (e.text.rfind("end-of-file record", 0) == 0 && p >= 0) spans[p].end_ns = e.t_ns;
    }
    uint64_t first = 0, last = 0, busy = 0, n = 0;
    for (const modem::HeardChar& c : j.heard) {
        if (c.t_ns <= spans[pass].begin_ns || c.t_ns > spans[pass].end_ns) continue;
        uint64_t len = 10ull * 1000000000ull / c.sent_rate;
        if (n++ == 0) first = c.t_ns - len;
        last = c.t_ns;
        busy += len;
    }
    return last > first ? (double)busy / (double)(last - first) : 0.0;
}

class LineUse : public ::testing::TestWithParam<const char*> {};

TEST_P(LineUse, MatchesTheStandInsOwnFigure) {
    Scratch dir;
    orvtest::RunSetup setup;
    setup.args = {"/P", "/Q", std::string("/B=") + GetParam()};
    std::string trace = dir / "trace.txt";
    setup.before_run = [&] {
        std::string error;
        ASSERT_TRUE(host::host_trace_open(trace, error)) << error;
    };
    orvtest::RunResult r = orvtest::run_orv(setup);
    line::trace_close();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::shared_ptr<const modem::Standin> standin = r.standins[2];
    ASSERT_TRUE(standin);

    diagnosis::Analysis a = analyse_file(trace);
    // Run in this process, the download writes no end of run: its trace
    // ends during the configuration, after the modem code's good verdict.
    ASSERT_EQ(a.outcome, diagnosis::Outcome::Incomplete) << a.sentence;
    ASSERT_EQ(a.code.verdict, 20) << a.sentence;
    const double loader = heard_use(standin->journal(), 0), code = heard_use(standin->journal(), 1);
    // From 57,600 bit/s the stand-in paces the streams with XOFF: well
    // short of a full line.
    if (std::string(GetParam()) != "19200") {
        EXPECT_LT(code, 0.99);
    }
    EXPECT_NEAR(a.loader.line_use, loader, 0.0005);
    EXPECT_NEAR(a.code.line_use, code, 0.0005);
    EXPECT_EQ(a.code.xoff_count, standin->journal().xoffs - a.loader.xoff_count);
}

INSTANTIATE_TEST_SUITE_P(Rates, LineUse, ::testing::Values("19200", "57600", "115200"));

} // namespace
