// The program in real time, wired to the built-in modem stand-in, stopped
// for 300 ms (SIGSTOP, then SIGCONT) at one moment of the download, as a
// busy host deschedules it. The test follows the line trace as the program
// writes it and stops the program when the trace shows the moment has come.
// However long the stop, the machine may not hand its devices time that the
// program never had: the run ends 0 and no byte is sampled at a wrong rate.
//
// Each moment is the same whatever the images' length, so the program is
// orv-small, which carries the small test images (tests/images/small): a
// run takes some 12 s, not 70. Another build may stand in for it
// (STALL_PROGRAM=PATH, as tools/paced_rows_with.sh runs it).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include "tests/support/regex.h"
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_process.h"
#include "tests/support/trace_follower.h"

namespace {

const std::string LOADER_IMAGE = ORV_LOADER_IMAGE;
const std::string CODE_IMAGE = ORV_CODE_IMAGE;

std::string program_under_test() {
    const char* other = std::getenv("STALL_PROGRAM");
    return other && *other ? std::string(other) : ORV_PROGRAM;
}

constexpr long STOP_MS = 300;
// A whole run at 115,200 bit/s with the stand-in's own timing takes about
// 12 s; past this the program is taken to hang.
constexpr uint64_t RUN_LIMIT_MS = 60000;

using testproc::now_ms;
using testproc::pause_ms;
using testproc::slurp;
using testtrace::TraceFollower;

struct TempDir : testproc::TempDir {
    TempDir() : testproc::TempDir("orv-stall", "ORV_STALL_KEEP") {}
};

// A moment: the trace lines that lead to it, each the count-th line
// matching its pattern after the step before it.
struct Step {
    const char* pattern;
    unsigned long count;
};

struct Moment {
    const char* name;
    std::vector<Step> steps;
    // The moment is over once the trace shows this: had the program written
    // it by the time it was stopped, the stop came too late to test anything.
    const char* over;
};

unsigned long file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (unsigned long)st.st_size : 0;
}
unsigned long loader_image_size() { return file_size(LOADER_IMAGE); }
unsigned long code_image_size() { return file_size(CODE_IMAGE); }

// Lines as orv writes them for COM2 (see the trace's own description).
const char* const SYNC_RATE = " COM2 divisor 6 \\(19200 bit/s\\)$";
const char* const ERASE_STARTED = " COM2 R 0x15 115200$";
const char* const ERASED = " COM2 R 0x16 115200$";
const char* const VERDICT_OK = " COM2 R 0x14 115200$";
const char* const SENT = " COM2 T 0x[0-9A-F]{2} 115200$";
const char* const LISTENING = " COM2 divisor 12 \\(9600 bit/s\\)$";
const char* const ANSWER = " COM2 R 0x4F 115200$"; // the O of OK

std::vector<Moment> moments() {
    return {
        // The sync byte has gone at 19,200; the program drains the line
        // before it listens at 9,600 for the echo.
        {"LoaderSyncDrain", {{SYNC_RATE, 1}}, LISTENING},
        {"CodeSyncDrain", {{SYNC_RATE, 2}}, LISTENING},
        {"Erase", {{ERASE_STARTED, 1}}, ERASED},
        // A third of the way into each stream.
        {"LoaderStream", {{ERASED, 1}, {SENT, loader_image_size() / 3}}, VERDICT_OK},
        {"CodeStream", {{ERASED, 2}, {SENT, code_image_size() / 3}}, VERDICT_OK},
        // The last byte of the modem code is on the line: the modem
        // calculates and the program waits for its verdict.
        {"VerdictWait", {{ERASED, 2}, {SENT, code_image_size()}}, VERDICT_OK},
        // The first character of the configuration file's first line; the
        // modem has not answered it yet.
        {"ConfigurationRunner", {{VERDICT_OK, 2}, {SENT, 1}}, ANSWER},
    };
}

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

class Stall : public ::testing::TestWithParam<Moment> {};

TEST_P(Stall, AStoppedProgramStillEndsWithASuccessfulDownload) {
    const Moment& m = GetParam();
    ASSERT_GT(loader_image_size(), 0u) << LOADER_IMAGE;
    ASSERT_GT(code_image_size(), 0u) << CODE_IMAGE;
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir / "hvn.cfg") << "ATZ\r\n";
    const std::string trace = dir / "trace.txt";

    // A group of its own: stopped in a group that others share, it would be
    // hung up when that group is left orphaned by another's exit. However
    // the test ends, the program is not left behind, running or stopped.
    testproc::Process child;
    testproc::StartOptions o;
    o.dir = dir.path;
    o.out_path = dir / "out.txt";
    o.err_path = dir / "err.txt";
    o.own_group = true;
    ASSERT_TRUE(testproc::start(child, {program_under_test(), "/P", "/Q", "/B=115200"},
                                {"ORV_CLOCK=real", "ORV_COM2=modem", "ORV_TRACE=" + trace}, o));
    const pid_t pid = child.pid;

    // Follow the trace to the moment, then stop the program there.
    TraceFollower follow(trace);
    size_t step = 0;
    unsigned long seen = 0;
    std::regex pattern(m.steps[0].pattern);
    std::string line, at_line, too_late;
    bool stopped = false, ended = false;
    const uint64_t end = now_ms() + RUN_LIMIT_MS;
    while (!stopped && !ended && now_ms() < end) {
        bool any = false;
        while (!stopped && follow.next(line)) {
            any = true;
            if (!std::regex_search(line, pattern) || ++seen < m.steps[step].count) continue;
            seen = 0;
            if (++step < m.steps.size()) {
                pattern = std::regex(m.steps[step].pattern);
                continue;
            }
            at_line = line;
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
            int stop_status = 0;
            ASSERT_EQ(waitpid(pid, &stop_status, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(stop_status));
            // Everything the program had written before it stopped.
            const std::regex over(m.over);
            for (std::string later; too_late.empty() && follow.next(later);)
                if (std::regex_search(later, over)) too_late = later;
            pause_ms(STOP_MS);
            ASSERT_EQ(kill(pid, SIGCONT), 0);
            stopped = true;
        }
        if (stopped) break;
        if (child.poll()) ended = true;
        else if (!any) pause_ms(1);
    }
    if (!ended) {
        const uint64_t now = now_ms();
        ended = child.wait(end > now ? end - now : 0);
    }
    const int status = child.status;
    std::string out = slurp(dir / "out.txt");
    ASSERT_TRUE(stopped) << "the trace never reached " << m.name << " (step " << step << ")\n" << out;
    EXPECT_EQ(too_late, "") << "stopped at \"" << at_line << "\", after the moment was over";
    ASSERT_TRUE(ended) << "the program did not end within " << RUN_LIMIT_MS << " ms of starting\n" << out;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "stopped at: " << at_line << "\n" << out << slurp(dir / "err.txt");
    EXPECT_NE(out.find("  Modem reports successful download!"), std::string::npos) << out;
    // The configuration line went out and the modem's answer was echoed.
    EXPECT_TRUE(std::regex_search(out, std::regex("Now running configuration file[\\s\\S]*OK"))) << out;
    std::string lines = slurp(trace);
    for (const char* fault : {" garbled", " overrun"}) {
        size_t at = lines.find(fault);
        EXPECT_EQ(at, std::string::npos) << "a byte was lost or sampled at a rate it was not sent at:\n"
                                         << lines.substr(at > 1500 ? at - 1500 : 0, 1600);
    }
}

INSTANTIATE_TEST_SUITE_P(RealTime, Stall, ::testing::ValuesIn(moments()),
                         [](const ::testing::TestParamInfo<Moment>& i) { return std::string(i.param.name); });

} // namespace
