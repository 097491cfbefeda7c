// orv-gang refuses a list or switches it cannot use before any run starts,
// in the downloader's own kind of words and exit codes: a bad switch gives
// exactly what orv gives for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/test_process.h"

namespace {

// Two tests run the real programs as child processes and judge them from outside, by exit code,
// captured output and the state of the ptys offered as ports. The first takes orv's own answer to
// the same switches as the expected result, so no wording is fixed there; the second walks a table
// of bad lists and settings with fixed codes and phrases. The ptys live through a whole test, so
// the settings saved when they were made are the baseline after every case.
const std::string ORV = ORV_PROGRAM;
const std::string GANG = ORV_GANG_PROGRAM;

struct Ran {
    int code = -1;
    std::string out, err;
};

// A failed start or a child still running after 30 seconds gives code -1 with empty texts. The
// output files lie in a directory that lasts only for this call, so they are read into the result
// before it returns.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    testproc::TempDir dir("gang-refusals");
    testproc::Process p;
    testproc::StartOptions o;
    o.out_path = dir / "out";
    o.err_path = dir / "err";
    o.dir = dir.path;
    Ran r;
    if (!testproc::start(p, argv, env, o)) return r;
    if (!p.wait(30000)) return r;
    r.code = p.code();
    r.out = testproc::slurp(o.out_path);
    r.err = testproc::slurp(o.err_path);
    return r;
}

// A pty whose far end the test holds: what reaches it, and how its settings stand.
struct WatchedPty : testpty::Pty {
    termios before{};
    // The master is non-blocking because expect_untouched reads from it when, in the good case,
    // nothing is there; a blocking read could hang the test.
    WatchedPty() : testpty::Pty({.nonblocking = true}) {
        if (!ok()) return;
        int s = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (s >= 0) {
            tcgetattr(s, &before);
            close(s);
        }
    }
    // Nobody opened it, set it up or sent a byte on it.
    void expect_untouched(const std::string& why) const {
        char c;
        // Only a result of 1 means that a byte came; 0 or -1 both count as silence.
        EXPECT_LT(read(master, &c, 1), 1) << why << ": a byte reached the line";
        int s = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // This assertion leaves only this function, so the calling test goes on to its next case.
        ASSERT_GE(s, 0) << why << ": the line is held";
        termios now{};
        tcgetattr(s, &now);
        close(s);
        EXPECT_EQ(now.c_lflag, before.c_lflag) << why;
        EXPECT_EQ(now.c_cflag, before.c_cflag) << why;
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&before)) << why;
    }
};

// A bad switch: the gang's output and exit code are orv's own for it, and
// no line is touched. So is a switch that asks for a screen.
TEST(GangRefusals, ASwitchIsJudgedByTheDownloaderItself) {
    WatchedPty pty;
    ASSERT_FALSE(pty.path.empty());
    const std::vector<std::vector<std::string>> switch_sets = {
        {"/X"},   {"/B=2400"},
        {"/B"},   {"/C=5"},
        {"/C"},   {"/I=6"},
        {"/I"},   {"/A=2G8"},
        {"/A"},   {"/B=115200", "/Q", "C=1"},
        {"/?"},   {"/Q", "/?", "/X"},
        {"/ukx"},
    };
    for (const auto& switches : switch_sets) {
        std::vector<std::string> orv_argv = {ORV};
        orv_argv.insert(orv_argv.end(), switches.begin(), switches.end());
        Ran own = run(orv_argv, {"ORV_CLOCK=virtual", "ORV_COM2=none"});
        // Words after "--" are the switches for the runs. Two ports are listed, yet the output
        // must equal that of one orv, so the refusal has to appear once and not once per port.
        std::vector<std::string> gang_argv = {GANG, pty.path, "modem", "--"};
        gang_argv.insert(gang_argv.end(), switches.begin(), switches.end());
        Ran gang = run(gang_argv, {"ORV_CLOCK=virtual"});
        std::string label = switches[0] + (switches.size() > 1 ? " ..." : "");
        // The range shows that orv really refused. Without it, two programs that both failed to
        // start would agree, each with code -1 and empty output.
        EXPECT_GE(own.code, 3) << label;
        EXPECT_LE(own.code, 12) << label;
        EXPECT_EQ(gang.code, own.code) << label << "\n" << gang.out << gang.err;
        EXPECT_EQ(gang.out, own.out) << label;
        pty.expect_untouched(label);
    }
}

struct Refusal {
    const char* name;
    std::vector<std::string> args; // after the program
    std::vector<std::string> env;
    int code;
    // A part of the expected error text, searched for anywhere in stderr.
    std::string says;
};

TEST(GangRefusals, ABadListIsRefusedBeforeAnythingStartsAndNamesThePort) {
    WatchedPty a, b;
    ASSERT_FALSE(a.path.empty());
    ASSERT_FALSE(b.path.empty());
    testproc::TempDir dir("gang-refusals");
    const std::string missing = "/dev/orv-gang-missing";
    const std::string list = dir / "ports.txt";
    {
        FILE* f = std::fopen(list.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The good port stands before the missing one, so the refusal depends on reading past the
        // comment and the first entry.
        std::fprintf(f, "# the fixture\n%s\n%s\n", a.path.c_str(), missing.c_str());
        std::fclose(f);
    }
    // The port named twice has another between its two places, so comparing neighbours alone would
    // not find it.
    const Refusal refusals[] = {
        {"an empty list", {}, {}, 78, "orv-gang: no ports"},
        {"an empty list after --", {"--", "/B=115200"}, {}, 78, "orv-gang: no ports"},
        {"an unknown kind", {a.path, "serial0"}, {}, 78, "orv-gang: serial0: unknown line"},
        {"a missing device among good ones", {a.path, missing, b.path}, {}, 78, "orv-gang: " + missing + ": no such"},
        {"a missing device in the file", {b.path, "--ports", list}, {}, 78, "orv-gang: " + missing + ": no such"},
        {"a device named twice", {a.path, b.path, a.path}, {}, 78, "orv-gang: " + a.path + ": named twice"},
        {"a list file that is not there", {"--ports", dir / "nothing.txt"}, {}, 78, "nothing.txt: no such file"},
        {"an unknown option of the gang's", {a.path, "--fast"}, {}, 4, "orv-gang: unknown option --fast"},
        {"an option without its file", {a.path, "--junit"}, {}, 4, "--junit needs a file name"},
        {"a results file that cannot be written", {a.path, "--json", dir / "no/such/dir.json"}, {}, 78, "dir.json"},
        // The settings every run shares are orv's to judge, in its own words.
        {"a bad clock",
         {a.path},
         {"ORV_CLOCK=fast"},
         78,
         "orv-gang: ORV_CLOCK=fast is not allowed: use ORV_CLOCK=virtual or ORV_CLOCK=real"},
        {"an unknown setting", {a.path}, {"ORV_SPEED=1"}, 78, "orv-gang: ORV_SPEED is not a setting of orv"},
        {"a UART where no COM port is", {a.path, "--", "/A=300"}, {}, 78, "no COM port"},
    };
    for (const Refusal& r : refusals) {
        std::vector<std::string> argv = {GANG};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::vector<std::string> env = {"ORV_CLOCK=virtual"};
        // The row's settings come after the default: the bad clock row passes ORV_CLOCK twice, and
        // its expected message needs the later value, "fast", to count.
        env.insert(env.end(), r.env.begin(), r.env.end());
        Ran got = run(argv, env);
        EXPECT_EQ(got.code, r.code) << r.name << "\n" << got.out << got.err;
        EXPECT_NE(got.err.find(r.says), std::string::npos) << r.name << "\n" << got.err;
        EXPECT_EQ(got.out, "") << r.name;
        // Both ptys are checked after every row, even one that lists neither.
        a.expect_untouched(r.name);
        b.expect_untouched(r.name);
    }
}

} // namespace
