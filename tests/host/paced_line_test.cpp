// Whole downloads in real time to orv-modem reading its side no faster
// than the line's bit rate, as a serial port would, with the modem's small
// receive buffer (24 bytes between its XOFF and overflow). The host is
// quiet, or the program is stopped for a while (SIGSTOP/SIGCONT, as a busy
// host deschedules it), or every core is busy. Whatever the host does, the
// modem may see no more than a few bytes after each XOFF it sends: the
// program's transmitter follows the line, so nothing waits to go out behind
// its back, and an XOFF reaches the UART as soon as the host has it.
//
// The table runs over TCP on 127.0.0.1, which hands bytes to the other end
// at once, and at 9,600 bit/s over a pty too. On a pty the kernel passes
// bytes on from a worker thread of its own, which even a lightly loaded host
// delays now and then by a millisecond or more either way (up to 3 ms seen
// here, 35 characters at 115,200 bit/s); what the program wrote meanwhile
// waits unseen in the pty (it reports no queue), more than the small buffer
// has room for after an XOFF. A real serial port sends from the program's
// own write, and its queue is seen. At 9,600 bit/s that delay is a few
// characters. The ten downloads under load use the modem's default buffer.
//
// orv-modem stands for a modem, a machine of its own that the host's load
// never starves: where the test may (root, or the right to real-time
// scheduling), it runs in a real-time class, so that its XOFF is decided
// and written when its buffer fills and its count does not depend on the
// host's load. The program under test runs as a user would run it.
//
// Kinder than a real line: a socket counts bytes, not bits, so the far end's
// pace is its own (orv-modem --listen takes them at the rate it listens at)
// and the program learns of a slow device only through it.
//
// What these rows show lies around the XOFFs and the stops, not in the
// images' length: the program under test is orv-small, which carries the
// small test images (tests/images/small), about 25 KB of stream, and the
// modem checks its flash against those. A row at 9,600 bit/s takes some
// 40 s, one at 115,200 about 10 s. The shipped images have real-time runs of
// their own (tests/host/two_process_test.cpp's good downloads).
//
// The rows at 115,200 bit/s, and those with every core busy, each run alone
// (ctest RUN_SERIAL): the rest of the suite is a load of its own that would
// change what they measure.
#include <gtest/gtest.h>

#include "tests/host/line_fixtures.h"
#include "tests/support/trace_follower.h"
#include "tests/support/two_programs.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;
using testtrace::TraceFollower;

// The modem's small receive buffer: 24 bytes between its XOFF and overflow.
const std::string SMALL_BUFFER = "buffer=64,highwater=40,lowwater=10";
// At 9,600 bit/s a modem writing its flash at the default pace keeps up with
// the line and never holds it: this one writes a little slower than the line
// brings data, so that it holds the PC now and then all through the stream.
const std::string SLOW_FLASH = "flash-write-us-per-byte=1400";
constexpr long STOP_MS = 300;
constexpr unsigned LARGEST_AFTER_XOFF = 16;

enum class Host { Quiet, StoppedEachStream, StoppedFiveTimes, AllCoresBusy };

struct Row {
    const char* name;
    uint32_t rate;
    Host host;
    unsigned slower_percent = 0;
    bool pty = false; // orv-modem --pty, not --listen
};

// Whether orv-modem may run in a real-time class here.
bool realtime_allowed() {
    static const bool allowed = std::system("/usr/bin/chrt -f 10 /bin/true >/dev/null 2>&1") == 0;
    return allowed;
}

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Spinning processes, one a core, at the test's own priority (the program's
// too): each ends by itself after its bound, and all end with this object.
// The cores are those the test may run on: under taskset or a cpuset the
// load is that of a machine with that many cores, not one spinner for each
// of the host's cores crowded onto a few.
struct Load {
    std::vector<pid_t> spinners;
    explicit Load(unsigned bound_s) {
        cpu_set_t mine;
        long cores = sched_getaffinity(0, sizeof mine, &mine) == 0 ? CPU_COUNT(&mine) : sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < (cores > 0 ? cores : 1); ++i) {
            pid_t p = fork();
            if (p == 0) {
                alarm(bound_s);
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (p > 0) spinners.push_back(p);
        }
    }
    ~Load() {
        for (pid_t p : spinners) kill(p, SIGKILL);
        for (pid_t p : spinners) waitpid(p, nullptr, 0);
    }
};

// Where in the stream to stop the program: after the count-th byte it
// sends once the modem has reported the erase of that pass.
struct StopAt {
    int pass; // 1 loader, 2 code: the erase-done byte's occurrence
    unsigned long sent;
};

unsigned long file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (unsigned long)st.st_size : 0;
}

// Each stop well inside its stream, with room after it for the program to
// catch up and be held again.
std::vector<StopAt> stops_for(Host h) {
    const unsigned long loader = file_size(LOADER_IMAGE), code = file_size(CODE_IMAGE);
    if (h == Host::StoppedEachStream) return {{1, loader / 3}, {2, code / 3}};
    if (h == Host::StoppedFiveTimes)
        return {{2, code / 7}, {2, 2 * code / 7}, {2, 3 * code / 7}, {2, 4 * code / 7}, {2, 5 * code / 7}};
    return {};
}

struct Outcome {
    bool ended = false;
    int orv_code = -1, modem_code = -1;
    long largest_after_xoff = -1;
    unsigned xoffs = 0;
    unsigned stops_made = 0;
    std::string orv_out, record;
};

// Another build's orv may stand in for this one (PACED_LINE_PROGRAM=PATH):
// tools/paced_rows_with.sh runs the rows against an older commit's program.
std::string program_under_test() {
    const char* other = std::getenv("PACED_LINE_PROGRAM");
    return other && *other ? std::string(other) : ORV;
}

long number_after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

Outcome download(const TempDir& dir, const Row& row, const std::string& options, const std::string& name) {
    Outcome o;
    const std::string rate = std::to_string(row.rate);
    Proc modem;
    std::vector<std::string> margv = {MODEM,      "--rate",          rate,         "--options",
                                      options,    "--verify-loader", LOADER_IMAGE, "--verify-code",
                                      CODE_IMAGE, "--timeout",       "300"};
    if (realtime_allowed()) margv.insert(margv.begin(), {"/usr/bin/chrt", "-f", "10"});
    if (row.pty) margv.push_back("--pty");
    else margv.insert(margv.end(), {"--listen", "127.0.0.1:0"});
    if (row.slower_percent) margv.insert(margv.end(), {"--slower", std::to_string(row.slower_percent)});
    start(modem, margv, {}, dir.path, name + "-modem");
    const std::string line = where_modem_is(modem);
    if (line.empty()) return o;

    const std::string trace = dir / (name + "-orv-trace.txt");
    testproc::Process orv;
    testproc::StartOptions so;
    so.dir = dir.path;
    so.out_path = dir / (name + "-orv.out");
    so.err_path = dir / (name + "-orv.err");
    so.own_group = true; // stopped alone, never hung up with another group
    if (!testproc::start(orv, {program_under_test(), "/P", "/Q", "/B=" + rate},
                         {"ORV_CLOCK=real", "ORV_COM2=" + line, "ORV_TRACE=" + trace}, so))
        return o;

    std::vector<StopAt> stops = stops_for(row.host);
    std::unique_ptr<Load> load;
    if (row.host == Host::AllCoresBusy) load = std::make_unique<Load>(row.rate >= 115200 ? 60 : 150);
    const std::regex erased(" COM2 R 0x16 " + rate + "$");
    const std::regex sent(" COM2 T 0x[0-9A-F]{2} " + rate + "$");
    TraceFollower follow(trace);
    int erases = 0;
    unsigned long sent_in_pass = 0;
    const uint64_t limit = now_ms() + (row.rate >= 115200 ? 60000 : 150000);
    std::string l;
    while (now_ms() < limit && !orv.poll()) {
        bool any = false;
        while (follow.next(l)) {
            any = true;
            if (std::regex_search(l, erased)) {
                ++erases;
                sent_in_pass = 0;
                continue;
            }
            if (o.stops_made >= stops.size() || erases != stops[o.stops_made].pass) continue;
            if (!std::regex_search(l, sent) || ++sent_in_pass < stops[o.stops_made].sent) continue;
            kill(orv.pid, SIGSTOP);
            pause_ms(STOP_MS);
            kill(orv.pid, SIGCONT);
            ++o.stops_made;
        }
        if (!any) pause_ms(2);
    }
    const uint64_t now = now_ms();
    o.ended = orv.wait(limit > now ? limit - now : 0);
    load.reset();
    o.orv_code = o.ended ? orv.code() : -1;
    o.orv_out = slurp(so.out_path) + slurp(so.err_path);
    if (modem.wait(20000)) o.modem_code = modem.code();
    o.record = modem.stdout_text();
    o.largest_after_xoff = number_after(o.record, "bytes after XOFF: largest ");
    long xoffs = number_after(o.record, ", XOFF ");
    o.xoffs = xoffs > 0 ? (unsigned)xoffs : 0u;
    return o;
}

class PacedLine : public ::testing::TestWithParam<Row> {};

TEST_P(PacedLine, EndsZeroWithFewBytesAfterEachXoff) {
    const Row& row = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string options = SMALL_BUFFER + (row.rate < 115200 ? "," + SLOW_FLASH : "");
    Outcome o = download(dir, row, options, "run");
    ASSERT_TRUE(o.ended) << "orv did not end\n" << o.orv_out;
    EXPECT_EQ(o.stops_made, stops_for(row.host).size()) << "the trace never reached every stop";
    EXPECT_EQ(o.orv_code, 0) << o.orv_out << o.record;
    EXPECT_EQ(o.modem_code, 0) << o.record;
    EXPECT_GT(o.xoffs, 0u) << "the modem never held the PC: nothing was tested\n" << o.record;
    ASSERT_GE(o.largest_after_xoff, 0) << "no count in the record\n" << o.record;
    EXPECT_LE(o.largest_after_xoff, (long)LARGEST_AFTER_XOFF) << o.record.substr(0, 4000);
    ::testing::Test::RecordProperty("largest_bytes_after_xoff", std::to_string(o.largest_after_xoff));
    ::testing::Test::RecordProperty("xoffs", std::to_string(o.xoffs));
}

[[maybe_unused]] auto row_name = [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); };

#if ORV_PACED_ROWS == 1
INSTANTIATE_TEST_SUITE_P(RealLine, PacedLine,
                         ::testing::Values(Row{"Quiet115200", 115200, Host::Quiet},
                                           Row{"StoppedEachStream115200", 115200, Host::StoppedEachStream},
                                           Row{"StoppedFiveTimes115200", 115200, Host::StoppedFiveTimes},
                                           // A device 1 % and 3 % below its nominal rate.
                                           Row{"OnePercentSlow115200", 115200, Host::Quiet, 1},
                                           Row{"ThreePercentSlow115200", 115200, Host::Quiet, 3}),
                         row_name);
#elif ORV_PACED_ROWS == 2
INSTANTIATE_TEST_SUITE_P(RealLine, PacedLine,
                         ::testing::Values(Row{"Quiet9600", 9600, Host::Quiet},
                                           Row{"StoppedEachStream9600", 9600, Host::StoppedEachStream},
                                           Row{"StoppedFiveTimes9600", 9600, Host::StoppedFiveTimes},
                                           Row{.name = "QuietPty9600", .rate = 9600, .host = Host::Quiet, .pty = true},
                                           Row{.name = "StoppedFiveTimesPty9600",
                                               .rate = 9600,
                                               .host = Host::StoppedFiveTimes,
                                               .pty = true}),
                         row_name);
#elif ORV_PACED_ROWS == 3
INSTANTIATE_TEST_SUITE_P(RealLine, PacedLine,
                         ::testing::Values(Row{"AllCoresBusy115200", 115200, Host::AllCoresBusy},
                                           Row{"AllCoresBusy9600", 9600, Host::AllCoresBusy}),
                         row_name);
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PacedLine);
#endif

#if ORV_PACED_ROWS == 4
// Ten downloads side by side, every core busy, each against orv-modem on a
// pty with its own default receive buffer: every one ends 0.
TEST(PacedLineUnderLoad, TenDownloadsWithTheDefaultBufferAllEndZero) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    Load load(120);
    std::vector<Outcome> outcomes(10);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < outcomes.size(); ++i)
        runs.emplace_back([&, i] {
            outcomes[i] = download(dir, Row{.name = "", .rate = 115200, .host = Host::Quiet, .pty = true}, "",
                                   "run" + std::to_string(i));
        });
    for (std::thread& t : runs) t.join();
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        SCOPED_TRACE("download " + std::to_string(i));
        ASSERT_TRUE(o.ended) << o.orv_out;
        EXPECT_EQ(o.orv_code, 0) << o.orv_out << o.record;
        EXPECT_EQ(o.modem_code, 0) << o.record;
        ::testing::Test::RecordProperty("largest_bytes_after_xoff_" + std::to_string(i),
                                        std::to_string(o.largest_after_xoff));
    }
}
#endif

} // namespace
