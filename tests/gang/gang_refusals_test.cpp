// orv-gang refuses a list or switches it cannot use before any run starts,
// in the downloader's own kind of words and exit codes: a bad switch gives
// exactly what orv gives for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "tests/support/pty.h"
#include "version/version.h"
#include "tests/support/test_process.h"

namespace {

// Starts the built programs as child processes and checks how the gang turns down input it cannot
// use: by exit code, by wording and by what it leaves alone. Each run goes through run(), which
// gives it a working directory of its own. Where a real line is named, a WatchedPty stands in for
// it and is looked at after each run for stray bytes or changed settings. Expected results come
// from running orv with the same switches, or from a table of Refusal rows. The last two tests
// cover a full scratch directory and the help and version output.
const std::string ORV = ORV_PROGRAM;
const std::string GANG = ORV_GANG_PROGRAM;

using testproc::Ran;

Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    testproc::TempDir dir("gang-refusals");
    // A configuration file where the runs would send it from: an input too.
    if (FILE* f = std::fopen((dir / "hvn.cfg").c_str(), "w")) {
        // The table row that sends results to plain "hvn.cfg" means this file, so it has to lie in
        // the directory the child starts in.
        std::fputs("ATZ\r\n", f);
        std::fclose(f);
    }
    // dir is destroyed only after the result has been made, so the child has its working directory
    // for the whole run.
    return testproc::run_to_end(argv, env, dir.path, 30000);
}

// A pty whose far end the test holds: what reaches it, and how its settings stand.
struct WatchedPty : testpty::Pty {
    // The settings as they stood before any program ran, the baseline for expect_untouched.
    termios before{};
    // Nonblocking, because expect_untouched reads the master when nothing should be there: a
    // blocking read would hang just when all is well.
    WatchedPty() : testpty::Pty({.nonblocking = true}) {
        // A constructor cannot stop a test, so it returns quietly and the tests assert a non-empty
        // path themselves.
        if (!ok()) return;
        // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
        int s = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (s >= 0) {
            tcgetattr(s, &before);
            close(s);
        }
    }
    // Nobody opened it, set it up or sent a byte on it.
    void expect_untouched(const std::string& why) const {
        char c;
        // With nothing written the read gives -1 whether the far end is open or closed, or 0 at
        // end of file. Only a byte that really arrived gives 1.
        EXPECT_LT(read(master, &c, 1), 1) << why << ": a byte reached the line";
        int s = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // A failed ASSERT leaves this method only; the calling test goes on with its next row.
        ASSERT_GE(s, 0) << why << ": the line is held";
        termios now{};
        tcgetattr(s, &now);
        close(s);
        // A pty keeps its settings while its master is open, so a program that changed them and
        // has already exited is still caught. Raw mode would show in c_lflag, where ICANON and
        // ECHO are cleared.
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
    // Some sets put switches that are good elsewhere before the one at fault, so a judgement of
    // the first switch alone would not pass. "C=1" is there without its slash.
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
        // orv needs no line for this: with ORV_COM2=none it has none to open, and the switch
        // should end it first.
        Ran own = run(orv_argv, {"ORV_CLOCK=virtual", "ORV_COM2=none"});
        // This list could not run either: a real line in virtual time is refused with 78, as the
        // table below has it. Getting orv's code instead shows that the switches are judged before
        // the lines.
        std::vector<std::string> gang_argv = {GANG, pty.path, "modem", "--"};
        gang_argv.insert(gang_argv.end(), switches.begin(), switches.end());
        Ran gang = run(gang_argv, {"ORV_CLOCK=virtual"});
        std::string label = switches[0] + (switches.size() > 1 ? " ..." : "");
        // The range keeps the comparison honest, since two programs that both accepted the switch
        // could agree as well. An orv that went on with no line would end with 15, not with a code
        // from 3 to 12.
        EXPECT_GE(own.code, 3) << label;
        EXPECT_LE(own.code, 12) << label;
        EXPECT_EQ(gang.code, own.code) << label << "\n" << gang.out << gang.err;
        EXPECT_EQ(gang.out, own.out) << label;
        pty.expect_untouched(label);
    }
}

// One row of the table: what the gang is given and how it must refuse. Designated initialisers
// have to follow the order of the fields, and env has a default so that most rows can leave it
// out.
struct Refusal {
    const char* name;
    std::vector<std::string> args;  // after the program
    std::vector<std::string> env{}; // besides ORV_CLOCK=virtual
    int code;
    // Looked for anywhere in standard error, so a row may give just the part that matters.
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
        // The good device comes before the missing one, and the first line is a comment, so the
        // refusal must name the third line's device and not trip over the others.
        std::fprintf(f, "# the fixture\n%s\n%s\n", a.path.c_str(), missing.c_str());
        // Closing flushes the text to the file before the gang is started to read it.
        std::fclose(f);
    }
    const std::string good_list = dir / "good-ports.txt";
    {
        FILE* f = std::fopen(good_list.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%s\n", a.path.c_str());
        std::fclose(f);
    }
    const std::string fifo = dir / "results.fifo";
    // Opening a FIFO for writing blocks while nobody reads it, so a gang that simply opened its
    // results file would hang on this one.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string kept = dir / "kept.json";
    {
        FILE* f = std::fopen(kept.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("the last gang's results\n", f);
        std::fclose(f);
    }
    const std::string disagreeing = dir / "disagreeing.json";
    {
        FILE* f = std::fopen(disagreeing.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // "ok" is true beside an exit code of 25, and a run is ok only with 0.
        std::fputs("{\"station\":\"s\",\"ports\":[{\"port\":\"modem\",\"ok\":true,\"exit\":25}]}\n", f);
        std::fclose(f);
    }
    // Some rows name the programs and the list as results files. Their bytes are taken first, to
    // show afterwards that none was written over.
    const std::string orv_before = testproc::slurp(ORV), gang_before = testproc::slurp(GANG);
    const std::string list_before = testproc::slurp(good_list);
    // Misuse of the gang's own options gives 4; a list, setting, line or file it cannot use gives
    // 78. The rows share their files and ptys, so each must leave them as it found them for the
    // next.
    const Refusal refusals[] = {
        {.name = "an empty list", .args = {}, .code = 78, .says = "orv-gang: no ports"},
        {.name = "an empty list after --", .args = {"--", "/B=115200"}, .code = 78, .says = "orv-gang: no ports"},
        {.name = "an unknown kind", .args = {a.path, "serial0"}, .code = 78, .says = "orv-gang: serial0: unknown line"},
        {.name = "a missing device among good ones",
         .args = {a.path, missing, b.path},
         .code = 78,
         .says = "orv-gang: " + missing + ": no such"},
        {.name = "a missing device in the file",
         .args = {b.path, "--ports", list},
         .code = 78,
         .says = "orv-gang: " + missing + ": no such"},
        {.name = "a device named twice",
         .args = {a.path, b.path, a.path},
         .code = 78,
         .says = "orv-gang: " + a.path + ": named twice"},
        {.name = "a list file that is not there",
         .args = {"--ports", dir / "nothing.txt"},
         .code = 78,
         .says = "nothing.txt: no such file"},
        {.name = "an unknown option of the gang's",
         .args = {a.path, "--fast"},
         .code = 4,
         .says = "orv-gang: unknown option --fast"},
        {.name = "an option without its file",
         .args = {a.path, "--junit"},
         .code = 4,
         .says = "--junit needs a file name"},
        {.name = "a results file that cannot be written",
         .args = {a.path, "--json", dir / "no/such/dir.json"},
         .code = 78,
         .says = "dir.json"},
        // The settings every run shares are orv's to judge, in its own words.
        {.name = "a bad clock",
         .args = {a.path},
         .env = {"ORV_CLOCK=fast"},
         .code = 78,
         .says = "orv-gang: ORV_CLOCK=fast is not allowed: use ORV_CLOCK=virtual or ORV_CLOCK=real"},
        {.name = "an unknown setting",
         .args = {a.path},
         .env = {"ORV_SPEED=1"},
         .code = 78,
         .says = "orv-gang: ORV_SPEED is not a setting of orv"},
        {.name = "a UART where no COM port is", .args = {a.path, "--", "/A=300"}, .code = 78, .says = "no COM port"},
        // Results files: never an input, never a file that blocks or is no file.
        {.name = "an empty results name",
         .args = {a.path, "--junit", ""},
         .code = 4,
         .says = "orv-gang: --junit needs a file name"},
        {.name = "results to a FIFO nobody reads",
         .args = {a.path, "--json", fifo},
         .code = 78,
         .says = "--json " + fifo + ": is a FIFO"},
        {.name = "results to a device",
         .args = {a.path, "--junit", "/dev/null"},
         .code = 78,
         .says = "is a character device"},
        {.name = "results over the ports list",
         .args = {"--ports", good_list, "--json", good_list},
         .code = 78,
         .says = "which the gang reads or runs"},
        {.name = "results over the downloader",
         .args = {a.path, "--junit", ORV},
         .code = 78,
         .says = "which the gang reads or runs"},
        {.name = "results over the gang itself",
         .args = {a.path, "--json", GANG},
         .code = 78,
         .says = "which the gang reads or runs"},
        {.name = "results over the configuration file",
         .args = {a.path, "--junit", "hvn.cfg"},
         .code = 78,
         .says = "is hvn.cfg, which the gang"},
        {.name = "both results in one file",
         .args = {a.path, "--junit", kept, "--json", kept},
         .code = 78,
         .says = "the same file as --junit"},
        {.name = "both results in one new file, named two ways",
         .args = {a.path, "--junit", dir / "new.xml", "--json", dir / "./new.xml"},
         .code = 78,
         .says = "the same file as --junit"},
        // A refused gang leaves the results of the last one as they were.
        {.name = "a refusal after a results file",
         .args = {a.path, "--json", kept, "serial0"},
         .code = 78,
         .says = "serial0: unknown line"},
        // What orv would refuse before it starts, refused before any run does.
        {.name = "the null device",
         .args = {a.path, "/dev/null"},
         .code = 78,
         .says = "orv-gang: /dev/null: not a serial device (not a terminal)"},
        {.name = "the zero device",
         .args = {"/dev/zero", a.path},
         .code = 78,
         .says = "orv-gang: /dev/zero: not a serial device (not a terminal)"},
        {.name = "the opener's own descriptor",
         .args = {a.path, "/proc/self/fd/0"},
         .code = 78,
         .says = "orv-gang: /proc/self/fd/0: names a descriptor"},
        {.name = "one address by name and by number",
         .args = {"tcp:127.0.0.1:1", "tcp:localhost:1"},
         .code = 78,
         .says = "orv-gang: tcp:localhost:1: the same line as tcp:127.0.0.1:1"},
        {.name = "a gathered record whose fields disagree",
         .args = {"--gather", disagreeing},
         .code = 78,
         .says = "orv-gang: --gather " + disagreeing + ": port 1 (modem): the record disagrees with itself"},
        // Virtual time is the stand-in's alone.
        {.name = "virtual time on a real line",
         .args = {"modem", a.path},
         .code = 78,
         .says = "orv-gang: " + a.path + ": a real line"},
        {.name = "virtual time on a TCP line",
         .args = {"tcp:127.0.0.1:4001"},
         .code = 78,
         .says = "always runs in real time"},
    };
    for (const Refusal& r : refusals) {
        std::vector<std::string> argv = {GANG};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::vector<std::string> env = {"ORV_CLOCK=virtual"};
        // The row's settings go in last: for the bad clock the list is ORV_CLOCK=virtual, then
        // ORV_CLOCK=fast, and the message expected is about the second.
        env.insert(env.end(), r.env.begin(), r.env.end());
        Ran got = run(argv, env);
        EXPECT_EQ(got.code, r.code) << r.name << "\n" << got.out << got.err;
        EXPECT_NE(got.err.find(r.says), std::string::npos) << r.name << "\n" << got.err;
        // A gang that gets as far as its runs announces its ports on standard output, so nothing
        // there means none was begun.
        EXPECT_EQ(got.out, "") << r.name;
        // Both ptys are checked after each row, even one that names neither, so a failure is
        // reported under the row that caused it.
        a.expect_untouched(r.name);
        b.expect_untouched(r.name);
    }
    EXPECT_EQ(testproc::slurp(kept), "the last gang's results\n");
    // The row spelled this path as new.xml and ./new.xml. Finding that they are one file must not
    // leave that file behind.
    EXPECT_NE(access((dir / "new.xml").c_str(), F_OK), 0) << "a refused gang made a results file";
    EXPECT_EQ(testproc::slurp(good_list), list_before);
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, so that a failure does not print two whole
    // programs.
    EXPECT_TRUE(testproc::slurp(ORV) == orv_before) << "the downloader was overwritten";
    EXPECT_TRUE(testproc::slurp(GANG) == gang_before) << "the gang was overwritten";
}

// A full scratch directory is said to be full, before any run starts.
TEST(GangRefusals, AFullScratchDirectoryIsSaidToBeFull) {
    testproc::TempDir dir("gang-full");
    const std::string small = dir / "small";
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    // Mounting takes rights that a test run may not have, so this counts as a skip and not as a
    // failure.
    if (!testproc::mount_small(small)) GTEST_SKIP() << "no file system of a fixed size can be mounted here";
    // Kept for later instead of asserted here: a failed ASSERT returns at once and would leave the
    // file system mounted.
    const bool filled = testproc::fill_up(small);
    Ran got = run({GANG, "modem", "modem"}, {"ORV_CLOCK=virtual", "TMPDIR=" + small});
    testproc::unmount(small);
    ASSERT_TRUE(filled);
    EXPECT_EQ(got.code, 78) << got.out << got.err;
    EXPECT_NE(got.err.find("orv-gang: the scratch directory " + small + " is full"), std::string::npos) << got.err;
    // Those words are right for a UART switch with no COM port, but here they would blame the line
    // for a full directory.
    EXPECT_EQ(got.err.find("no COM port"), std::string::npos) << got.err;
}

// --help and --version, as a Linux tool gives them: on standard output, exit 0.
TEST(GangRefusals, HelpAndVersion) {
    for (const char* h : {"--help", "-h"}) {
        Ran got = run({GANG, h});
        EXPECT_EQ(got.code, 0) << h;
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(got.out.rfind("usage: orv-gang ", 0), 0u) << got.out;
        EXPECT_NE(got.out.find("--version"), std::string::npos) << got.out;
        EXPECT_NE(got.out.find("slot-3 /dev/serial/by-id/"), std::string::npos) << got.out;
        EXPECT_EQ(got.err, "");
    }
    Ran v = run({GANG, "--version"});
    EXPECT_EQ(v.code, 0);
    // The project's version, and the commit, which a test binary built
    // before the last commit may not share.
    std::string project = version::text();
    // Keeps what stands before the first space, so "1.2 abc" would become "1.2". With no space,
    // find gives npos and the whole text stays.
    project = project.substr(0, project.find(' '));
    EXPECT_EQ(v.out.rfind("orv-gang " + project, 0), 0u) << v.out;
    EXPECT_EQ(v.out.back(), '\n');
    EXPECT_EQ(v.err, "");
}

} // namespace
