// The line kept busy in real time: orv over a pty to orv-modem, which takes
// each byte from its side no faster than the line's bit rate and dates it on
// its own clock. The far end's line use over an image stream (the time its
// bytes need on a line that never pauses, over the time they took) says
// whether the program kept the line full: a transmitter that waits for its
// device falls behind for good whenever a look at the device finds too
// little queued to last until the next look.
//
// Only the loader stream is sent: the modem ends the run with a verdict of
// its own after it (28, as if its flash would not take the loader), so a
// row costs a few seconds of line time. The rows run side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/two_programs.h"

namespace {

using namespace e2e;

const std::string LINE_USE = ORV_LINE_USE_SCRIPT;

// Below this the line ran dry. Each row's stream is a few seconds long, and
// the test runs beside the rest of the suite: a late wake of 10 ms costs
// 0.3 % of a stream at 19,200 bit/s.
constexpr double LEAST_LINE_USE = 97.0;
constexpr int VERDICT = 28;

// tools/line_use.py's one line on the loader stream, and its exit code.
int line_use_of(const std::string& trace, std::string& said) {
    const std::string cmd = "python3 '" + LINE_USE + "' '" + trace + "' --pass loader --min " +
                            std::to_string(LEAST_LINE_USE) + " 2>&1";
    said.clear();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char b[512];
    while (fgets(b, sizeof b, p)) said += b;
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// At 19,200 and 38,400 bit/s a room of two and three characters left the
// line idle at every look (87 % and 91 % of it used); 9,600 bit/s is the
// slowest rate an operator sets.
TEST(BusyLine, TheLoaderStreamKeepsThePtyBusyAtTheLowRates) {
    const unsigned rates[] = {9600, 19200, 38400};
    constexpr size_t ROWS = sizeof rates / sizeof rates[0];
    // orv-modem stands for a modem, which the host's load never starves.
    const bool realtime = std::system("/usr/bin/chrt -f 10 /bin/true >/dev/null 2>&1") == 0;
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    Proc modems[ROWS], orvs[ROWS];
    for (size_t i = 0; i < ROWS; ++i) {
        const std::string row = std::to_string(rates[i]);
        std::vector<std::string> argv = {MODEM,       "--pty",   "--options",
                                         QUICK + ",verdict-loader=" + std::to_string(VERDICT),
                                         "--trace",   dir / ("modem-trace-" + row + ".txt"),
                                         "--timeout", "60"};
        if (realtime) argv.insert(argv.begin(), {"/usr/bin/chrt", "-f", "10"});
        start(modems[i], argv, {}, dir.path, "modem-" + row);
        const std::string pty = where_modem_is(modems[i]);
        ASSERT_FALSE(pty.empty()) << modems[i].stderr_text();
        start(orvs[i], {ORV, "/p", "/q", "/b=" + row}, {"ORV_CLOCK=real", "ORV_COM2=" + pty}, dir.path,
              "orv-" + row);
    }
    for (size_t i = 0; i < ROWS; ++i) {
        const std::string row = std::to_string(rates[i]);
        SCOPED_TRACE(row + " bit/s");
        ASSERT_TRUE(orvs[i].wait(40000)) << "orv did not end";
        ASSERT_TRUE(modems[i].wait(15000)) << "orv-modem did not end";
        EXPECT_EQ(orvs[i].code(), VERDICT) << orvs[i].stdout_text() << orvs[i].stderr_text();
        EXPECT_EQ(modems[i].code(), 0) << modems[i].stdout_text();
        std::string said;
        const int code = line_use_of(dir / ("modem-trace-" + row + ".txt"), said);
        EXPECT_EQ(code, 0) << said;
        EXPECT_NE(said.find(" at " + row + " bit/s "), std::string::npos) << said;
        ::testing::Test::RecordProperty("line_use_" + row, said);
    }
}

} // namespace
