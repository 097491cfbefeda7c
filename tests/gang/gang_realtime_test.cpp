// Whole gangs in real time: each port a pty with an orv-modem at its far
// end, which takes the line's bytes no faster than its bit rate carries
// them, as a modem's UART does; each run a real orv on its own device.
// Every process is started here and ended within a bound.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/gang/gang_support.h"
#include "tests/support/pty.h"

namespace {

using namespace gangtest;

// The stand-in with no flash write time and short erase, calculation and
// restart: the line, not the modem's pace, sets a download's time. A real
// modem is slower at its flash (it holds the line with XOFF meanwhile);
// in that the far end here is kinder.
const std::string QUICK = "flash-write-us-per-byte=0,erase-ms=100,calc-ms=50,restart-ms=300";

// An orv-modem on a pty, and the device held open by the test as well, so
// that its settings can be read before, during and after the runs.
struct FarEnd {
    testproc::Process modem;
    std::string dir, name, line, options;
    bool verify = false;
    int watch = -1;
    termios before{};

    bool start(const std::string& in_dir, const std::string& port_name, const std::string& opts, bool check_flash) {
        dir = in_dir;
        name = port_name;
        options = opts;
        verify = check_flash;
        std::vector<std::string> argv = {MODEM,     "--pty",      "--options", options,
                                         "--trace", trace_path(), "--timeout", "300"};
        if (verify) argv.insert(argv.end(), {"--verify-loader", LOADER_IMAGE, "--verify-code", CODE_IMAGE});
        testproc::StartOptions o;
        o.out_path = dir + "/" + name + ".out";
        o.err_path = dir + "/" + name + ".err";
        if (!testproc::start(modem, argv, {}, o)) return false;
        uint64_t end = now_ms() + 5000;
        while (now_ms() < end && line.empty() && !modem.poll()) {
            std::string s = slurp(o.out_path);
            size_t nl = s.find('\n');
            if (nl != std::string::npos) line = s.substr(0, nl);
            else pause_ms(10);
        }
        if (line.empty()) return false;
        watch = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (watch < 0) return false;
        tcgetattr(watch, &before);
        return true;
    }
    std::string trace_path() const { return dir + "/" + name + ".trace"; }
    std::string record() const { return slurp(dir + "/" + name + ".out"); }
    // The downloader has opened the line and set its rate.
    bool line_in_use() const { return slurp(trace_path()).find("EVENT line set to") != std::string::npos; }
    // The device is back as the test found it, or the bound has passed:
    // runs whose gang was killed put their lines back as they end, after it.
    void wait_put_back(uint64_t bound_ms) const {
        uint64_t until = now_ms() + bound_ms;
        while (now_ms() < until) {
            termios now{};
            int exclusive = -1;
            if (tcgetattr(watch, &now) == 0 && ioctl(watch, TIOCGEXCL, &exclusive) == 0 && exclusive == 0 &&
                now.c_lflag == before.c_lflag && now.c_cflag == before.c_cflag)
                return;
            pause_ms(10);
        }
    }
    // The device as the test found it: its settings back, held by nobody.
    // The test lets go of it then, so that orv-modem sees the line free.
    void expect_put_back() {
        termios after{};
        ASSERT_EQ(tcgetattr(watch, &after), 0) << line;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << line << " left changed";
        EXPECT_EQ(after.c_oflag, before.c_oflag) << line << " left changed";
        EXPECT_EQ(after.c_cflag, before.c_cflag) << line << " left changed";
        EXPECT_EQ(after.c_lflag, before.c_lflag) << line << " left raw";
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << line;
        int exclusive = -1;
        ASSERT_EQ(ioctl(watch, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << line << " left exclusive";
        close(watch);
        watch = -1;
    }
    ~FarEnd() {
        if (watch >= 0) close(watch);
    }
};

struct Gang {
    testproc::Process p;
    std::string dir, out_path, err_path;
    std::string junit() const { return dir + "/gang.xml"; }
    std::string json() const { return dir + "/gang.json"; }
    bool start(const std::string& in_dir, const std::vector<std::string>& ports,
               const std::vector<std::string>& switches, const testproc::StartOptions& base = {}) {
        dir = in_dir;
        std::vector<std::string> argv = {GANG, "--junit", junit(), "--json", json()};
        argv.insert(argv.end(), ports.begin(), ports.end());
        argv.push_back("--");
        argv.insert(argv.end(), switches.begin(), switches.end());
        testproc::StartOptions o = base;
        out_path = dir + "/gang.out";
        err_path = dir + "/gang.err";
        if (o.out < 0) o.out_path = out_path;
        if (o.err < 0) o.err_path = err_path;
        o.dir = dir;
        return testproc::start(p, argv, {"ORV_CLOCK=real"}, o);
    }
    std::string out() const { return slurp(out_path); }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The production line: sixteen ports at 115,200 bit/s, three of them
// faulty. Thirteen succeed with their flash verified by their own modem,
// the three failures carry their sentences, the JUnit file has sixteen
// cases with three failures, and no device is left raw. The gang's wall
// time and one download's are printed, not judged here (the benchmark
// gives them).
TEST(RealTimeGang, SixteenPtysThreeFaultyThirteenVerified) {
    testproc::TempDir dir("gang-sixteen", "GANG_KEEP");
    struct Spec {
        std::string options;
        int exit_code;
    };
    std::vector<Spec> specs(16, Spec{QUICK, 0});
    specs[3] = {QUICK + ",silent", 15};
    specs[8] = {QUICK + ",fail-code=25@150000", 25};
    specs[13] = {QUICK + ",xoff-code=forever@150000", 13};
    std::vector<std::unique_ptr<FarEnd>> ends;
    std::vector<std::string> ports;
    for (size_t i = 0; i < specs.size(); ++i) {
        ends.push_back(std::make_unique<FarEnd>());
        ASSERT_TRUE(
            ends.back()->start(dir.path, "modem-" + std::to_string(i), specs[i].options, specs[i].exit_code == 0))
            << "orv-modem " << i << " did not start";
        ports.push_back(ends.back()->line);
    }
    Gang g;
    uint64_t start = now_ms();
    ASSERT_TRUE(g.start(dir.path, ports, {"/B=115200"}));
    ASSERT_TRUE(g.p.wait(280000)) << "the gang did not end\n" << g.out();
    double wall_s = (double)(now_ms() - start) / 1000.0;
    EXPECT_EQ(g.p.code(), 1) << g.out() << slurp(g.err_path);

    json::Value results = read_json(g.json());
    ASSERT_EQ(results.at("ports").size(), 16u) << g.out();
    EXPECT_EQ(results.at("succeeded").get<double>(), 13);
    double longest_good_s = 0;
    for (size_t i = 0; i < specs.size(); ++i) {
        const json::Value& p = port_entry(results, ports[i]);
        EXPECT_EQ(p.at("exit").get<double>(), specs[i].exit_code) << ports[i] << " " << specs[i].options;
        if (specs[i].exit_code == 0) {
            EXPECT_TRUE(p.at("ok").get<bool>()) << ports[i];
            longest_good_s = std::max(longest_good_s, p.at("wall_seconds").get<double>());
        } else {
            EXPECT_FALSE(p.at("ok").get<bool>()) << ports[i];
            EXPECT_FALSE(p.at("sentence").get<std::string>().empty()) << ports[i];
            EXPECT_NE(g.out().find(p.at("sentence").get<std::string>()), std::string::npos)
                << "the summary lacks " << ports[i] << "'s reason";
        }
    }
    std::string xml = slurp(g.junit());
    EXPECT_NE(xml.find("<testsuites tests=\"16\" failures=\"3\""), std::string::npos) << xml;
    EXPECT_EQ(count(xml, "<testcase "), 16u);
    EXPECT_EQ(count(xml, "<failure "), 3u);

    for (size_t i = 0; i < specs.size(); ++i) {
        FarEnd& e = *ends[i];
        e.expect_put_back();
        ASSERT_TRUE(e.modem.wait(30000)) << "orv-modem " << i << " did not end";
        if (specs[i].exit_code == 0) {
            EXPECT_EQ(e.modem.code(), 0) << e.record();
            EXPECT_NE(e.record().find("loader flash equals"), std::string::npos) << e.record();
            EXPECT_NE(e.record().find("code flash equals"), std::string::npos) << e.record();
        }
    }
    std::printf("gang of 16: %.1f s wall; the longest good port %.1f s; ratio %.3f\n", wall_s, longest_good_s,
                longest_good_s > 0 ? wall_s / longest_good_s : 0.0);
}

// A port whose line goes away mid-run (its far end gone, as an adapter
// pulled from the hub): that row fails with the line-lost reason, and the
// other port's run goes on to its own end.
TEST(RealTimeGang, APortThatVanishesFailsItsRowAndTheOthersGoOn) {
    testproc::TempDir dir("gang-vanish", "GANG_KEEP");
    FarEnd lost, other;
    ASSERT_TRUE(lost.start(dir.path, "lost", QUICK + ",erase-ms=3000", false));
    ASSERT_TRUE(other.start(dir.path, "other", QUICK + ",fail-code=25@40000", false));
    Gang g;
    ASSERT_TRUE(g.start(dir.path, {lost.line, other.line}, {"/B=115200"}));
    uint64_t end = now_ms() + 20000;
    while (now_ms() < end && !lost.line_in_use()) pause_ms(20);
    ASSERT_TRUE(lost.line_in_use()) << g.out();
    pause_ms(500);
    kill(lost.modem.pid, SIGKILL);
    ASSERT_TRUE(lost.modem.wait(5000));
    ASSERT_TRUE(g.p.wait(120000)) << "the gang did not end\n" << g.out();
    EXPECT_EQ(g.p.code(), 1) << g.out();

    json::Value results = read_json(g.json());
    const json::Value& l = port_entry(results, lost.line);
    const json::Value& o = port_entry(results, other.line);
    EXPECT_EQ(l.at("exit").get<double>(), 74) << g.out();
    EXPECT_FALSE(l.at("sentence").get<std::string>().empty());
    EXPECT_EQ(o.at("exit").get<double>(), 25) << g.out();
    // The other run went on after the loss: its code stream began after the
    // lost row's result was out.
    std::vector<std::string> lines = lines_of(g.out());
    long lost_result = -1, other_code = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("  " + lost.line + "  FAILED (exit 74)") != std::string::npos) lost_result = (long)i;
        if (lines[i].find("  " + other.line + "  code at") != std::string::npos) other_code = (long)i;
    }
    EXPECT_GE(lost_result, 0) << g.out();
    EXPECT_GT(other_code, lost_result) << g.out();
    other.expect_put_back();
    ASSERT_TRUE(other.modem.wait(30000));
}

// Reads a pty's master side as the gang's terminal, so the gang never
// waits on a full terminal.
struct Terminal {
    testpty::Pty pty{{.hold_slave = true}};
    std::string seen;
    std::atomic<bool> stop{false};
    std::thread reader;
    std::mutex m;

    bool open_pair(unsigned short columns = 120, unsigned short rows = 30) {
        if (!pty.ok()) return false;
        winsize w{};
        w.ws_col = columns;
        w.ws_row = rows;
        ioctl(pty.master, TIOCSWINSZ, &w);
        tcgetattr(pty.slave, &found);
        reader = std::thread([this] {
            char buf[4096];
            while (!stop) {
                pollfd p{pty.master, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = read(pty.master, buf, sizeof buf);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    break;
                }
                std::lock_guard<std::mutex> g(m);
                seen.append(buf, (size_t)n);
            }
        });
        return true;
    }
    std::string text() {
        std::lock_guard<std::mutex> g(m);
        return seen;
    }
    // A program on this terminal as on an operator's: its standard
    // streams, and its controlling terminal in a session of its own.
    testproc::StartOptions options() const {
        testproc::StartOptions o;
        o.in = o.out = o.err = pty.slave;
        o.own_terminal = true;
        return o;
    }
    termios found{}; // the settings before any program had it
    void hang_up() {
        stop = true;
        if (reader.joinable()) reader.join();
        close(pty.master);
        pty.master = -1;
    }
    ~Terminal() {
        stop = true;
        if (reader.joinable()) reader.join();
    }
};

enum class Stop { CtrlC, Sigterm, HangUp, Killed };

class StoppedGang : public ::testing::TestWithParam<Stop> {};

// Ctrl-C on the gang's terminal, SIGTERM, or the terminal lost: every run
// is stopped, every device is put back as it was found, the terminal gets
// its settings and cursor back, and the gang ends by the signal. The rows
// say the runs were stopped. A gang killed outright has no turn of its
// own: its runs are stopped all the same (the kernel sends each the signal
// it asked for at its parent's death) and put their devices back.
TEST_P(StoppedGang, EveryRunStopsAndEveryDeviceAndTheTerminalArePutBack) {
    testproc::TempDir dir("gang-stop", "GANG_KEEP");
    std::vector<std::unique_ptr<FarEnd>> ends;
    std::vector<std::string> ports;
    for (int i = 0; i < 3; ++i) {
        ends.push_back(std::make_unique<FarEnd>());
        // A long erase: the runs are still at it when the stop comes.
        ASSERT_TRUE(ends.back()->start(dir.path, "modem-" + std::to_string(i), QUICK + ",erase-ms=20000", false));
        ports.push_back(ends.back()->line);
    }
    Terminal t;
    ASSERT_TRUE(t.open_pair());
    const termios terminal_before = t.found;
    testproc::StartOptions o = t.options();
    Gang g;
    // The last gang's results: a gang that cannot write its own leaves them.
    const std::string last = "the last gang's results\n";
    for (const std::string& f : {dir.path + "/gang.json", dir.path + "/gang.xml"}) {
        FILE* w = std::fopen(f.c_str(), "w");
        ASSERT_NE(w, nullptr);
        std::fputs(last.c_str(), w);
        std::fclose(w);
    }
    ASSERT_TRUE(g.start(dir.path, ports, {"/B=115200"}, o));
    uint64_t end = now_ms() + 20000;
    auto all_in_use = [&] {
        for (auto& e : ends)
            if (!e->line_in_use()) return false;
        return true;
    };
    while (now_ms() < end && !all_in_use()) pause_ms(20);
    ASSERT_TRUE(all_in_use()) << t.text();
    pause_ms(1000);
    // The live view is on: rows redrawn in place, the cursor hidden.
    std::string during = t.text();
    EXPECT_NE(during.find("\x1b[?25l"), std::string::npos);
    EXPECT_NE(during.find("\x1b[4A"), std::string::npos) << "no redraw of the header and three rows";
    termios terminal_during{};
    tcgetattr(t.pty.slave, &terminal_during);
    EXPECT_EQ(terminal_during.c_lflag & ECHO, 0u) << "keys typed would be echoed into the rows";

    int sig = 0;
    switch (GetParam()) {
    case Stop::CtrlC:
        sig = SIGINT;
        ASSERT_EQ(write(t.pty.master, "\x03", 1), 1);
        break;
    case Stop::Sigterm:
        sig = SIGTERM;
        kill(g.p.pid, SIGTERM);
        break;
    case Stop::HangUp:
        sig = SIGHUP;
        t.hang_up();
        break;
    case Stop::Killed:
        sig = SIGKILL;
        kill(g.p.pid, SIGKILL);
        break;
    }
    ASSERT_TRUE(g.p.wait(30000)) << "the gang did not end";
    EXPECT_EQ(g.p.code(), 128 + sig);
    for (auto& e : ends) {
        // A killed gang does not wait for its runs; they end after it.
        if (GetParam() == Stop::Killed) e->wait_put_back(10000);
        e->expect_put_back();
        ASSERT_TRUE(e->modem.wait(10000)) << "orv-modem did not end";
        // Its downloader let go of the line in the middle of the run.
        EXPECT_NE(e->record().find("NOT as ordered"), std::string::npos) << e->record();
    }
    if (GetParam() == Stop::Killed) {
        // Nothing of its own could be written, and nothing was destroyed.
        EXPECT_EQ(slurp(g.json()), last);
        EXPECT_EQ(slurp(g.junit()), last);
        return;
    }
    json::Value results = read_json(g.json());
    ASSERT_EQ(results.at("ports").size(), 3u);
    for (const json::Value& p : results.at("ports")) {
        EXPECT_TRUE(p.at("stopped").get<bool>()) << p.at("port").get<std::string>();
        EXPECT_FALSE(p.at("ok").get<bool>());
    }
    if (GetParam() != Stop::HangUp) {
        termios terminal_after{};
        tcgetattr(t.pty.slave, &terminal_after);
        EXPECT_EQ(terminal_after.c_lflag, terminal_before.c_lflag) << "the terminal was not put back";
        EXPECT_EQ(terminal_after.c_iflag, terminal_before.c_iflag);
        std::string all = t.text();
        EXPECT_GT(all.rfind("\x1b[?25h"), all.rfind("\x1b[?25l")) << "the cursor was left hidden";
        EXPECT_NE(all.find("stopped"), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(RealTimeGang, StoppedGang,
                         ::testing::Values(Stop::CtrlC, Stop::Sigterm, Stop::HangUp, Stop::Killed),
                         [](const ::testing::TestParamInfo<Stop>& i) {
                             switch (i.param) {
                             case Stop::CtrlC: return "CtrlC";
                             case Stop::Sigterm: return "Sigterm";
                             case Stop::HangUp: return "HangUp";
                             case Stop::Killed: return "Killed";
                             }
                             return "";
                         });

// What a terminal of one width shows after the text written to it:
// carriage returns, line feeds, the cursor moved up and lines cleared to
// their end, as the live view uses them. A character written past the last
// column wraps to the next line, as a terminal wraps it: counted.
struct Screen {
    size_t width;
    std::vector<std::vector<std::string>> lines{1};
    size_t row = 0, col = 0;
    size_t wraps = 0;

    void feed(const std::string& t) {
        for (size_t i = 0; i < t.size(); ++i) {
            unsigned char c = (unsigned char)t[i];
            if (c == '\r') {
                col = 0;
            } else if (c == '\n') {
                down();
            } else if (c == 0x1B && i + 1 < t.size() && t[i + 1] == '[') {
                size_t j = i + 2;
                std::string arg;
                while (j < t.size() && ((t[j] >= '0' && t[j] <= '9') || t[j] == '?')) arg += t[j++];
                if (j >= t.size()) break;
                if (t[j] == 'A') {
                    size_t n = arg.empty() ? 1 : std::stoul(arg);
                    row = row >= n ? row - n : 0;
                } else if (t[j] == 'K' && lines[row].size() > col) {
                    lines[row].resize(col);
                }
                i = j;
            } else if (c >= 0x20) {
                size_t n = 1;
                while (i + n < t.size() && ((unsigned char)t[i + n] & 0xC0) == 0x80) ++n;
                if (col == width) {
                    ++wraps;
                    down();
                }
                if (lines[row].size() <= col) lines[row].resize(col + 1, " ");
                lines[row][col++] = t.substr(i, n);
                i += n - 1;
            }
        }
    }
    void down() {
        ++row;
        col = 0;
        if (lines.size() <= row) lines.resize(row + 1);
    }
    std::string line(size_t r) const {
        std::string s;
        for (const std::string& c : lines[r]) s += c;
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

// The live view in a real terminal of 80 and of 60 columns: no row ever
// wraps, and at the end every port's row ends with its whole result, the
// reasons wrapped under their rows; the summary after it keeps to the
// width too. The ports: a device under a long by-id name (relative to
// the gang's directory), a labelled stand-in, a TCP port nothing listens on.
TEST(RealTimeGang, TheLiveViewAt80And60ColumnsKeepsEveryRowsResult) {
    for (unsigned short columns : {(unsigned short)80, (unsigned short)60}) {
        testproc::TempDir dir("gang-width", "GANG_KEEP");
        FarEnd crc;
        ASSERT_TRUE(crc.start(dir.path, "crc", QUICK + ",fail-code=25@2000", false));
        ASSERT_EQ(mkdir((dir.path + "/by-id").c_str(), 0755), 0);
        const std::string by_id = "by-id/usb-Halvane_Bench_Adapter_HV-2207_0123456789ABCDEF-if00-port0";
        ASSERT_EQ(symlink(crc.line.c_str(), (dir.path + "/" + by_id).c_str()), 0);
        const std::string list = dir.path + "/ports.txt";
        std::ofstream(list) << by_id << "\nslot-2 modem:country=7\ntcp:127.0.0.1:1\n";
        Terminal t;
        ASSERT_TRUE(t.open_pair(columns, 24));
        testproc::StartOptions o = t.options();
        o.dir = dir.path;
        testproc::Process gang;
        ASSERT_TRUE(testproc::start(gang, {GANG, "--ports", list, "--json", dir.path + "/gang.json", "--", "/B=115200"},
                                    {"ORV_CLOCK=real"}, o));
        ASSERT_TRUE(gang.wait(60000)) << "the gang did not end\n" << t.text();
        EXPECT_EQ(gang.code(), 1) << t.text();
        pause_ms(200); // the reader takes the last of it
        Screen screen{columns};
        std::string all = t.text();
        screen.feed(all);
        EXPECT_EQ(screen.wraps, 0u) << columns << " columns: a line wrapped\n" << all;
        json::Value results = read_json(dir.path + "/gang.json");
        ASSERT_EQ(results.at("ports").size(), 3u);
        // The last drawing of the view stands above the summary's header.
        size_t summary = 0;
        for (size_t r = 0; r < screen.lines.size(); ++r)
            if (screen.line(r).rfind("port ", 0) == 0 && screen.line(r).find(" exit ") != std::string::npos)
                summary = r;
        ASSERT_GT(summary, 0u) << all;
        size_t header = 0;
        for (size_t r = 0; r < summary; ++r)
            if (screen.line(r).rfind("port ", 0) == 0) header = r;
        // Each row in its turn under the last header, a name perhaps cut in its middle.
        const std::vector<std::pair<std::string, std::string>> rows = {
            {"by", "FAILED 25"}, {"slot-2", "FAILED 18"}, {"tc", "FAILED 78"}};
        size_t r = header;
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string& sentence = results.at("ports")[i].at("sentence").get<std::string>();
            ASSERT_FALSE(sentence.empty());
            bool found = false;
            while (!found && ++r < summary) {
                std::string l = screen.line(r);
                if (l.rfind("    ", 0) == 0) continue;
                EXPECT_EQ(l.rfind(rows[i].first, 0), 0u) << columns << " columns: " << l;
                found = true;
                EXPECT_EQ(l.substr(l.size() - std::min(l.size(), rows[i].second.size())), rows[i].second)
                    << columns << " columns: " << l;
                // The reason under it, whole words, all of it or its start.
                std::string under;
                for (size_t k = r + 1; k < summary && screen.line(k).rfind("    ", 0) == 0; ++k) {
                    if (!under.empty()) under += ' ';
                    under += screen.line(k).substr(4);
                }
                if (under.size() >= 3 && under.compare(under.size() - 3, 3, "...") == 0)
                    under = under.substr(0, under.rfind(' '));
                EXPECT_FALSE(under.empty()) << l;
                EXPECT_EQ(sentence.rfind(under, 0), 0u) << columns << " columns:\n" << under << "\n" << sentence;
            }
            EXPECT_TRUE(found) << columns << " columns: no row for " << rows[i].first << "\n" << all;
        }
        crc.expect_put_back();
        ASSERT_TRUE(crc.modem.wait(30000));
    }
}

// Ctrl-Z: the gang stops with the terminal as it found it (echo and line
// editing back, the cursor shown) while its runs go on; on SIGCONT it
// takes the terminal again and draws the view afresh.
TEST(RealTimeGang, CtrlZGivesTheTerminalBackAndContinuingRedraws) {
    testproc::TempDir dir("gang-tstp", "GANG_KEEP");
    FarEnd end;
    ASSERT_TRUE(end.start(dir.path, "modem", QUICK + ",erase-ms=20000", false));
    Terminal t;
    ASSERT_TRUE(t.open_pair());
    const termios before = t.found;
    Gang g;
    ASSERT_TRUE(g.start(dir.path, {end.line}, {"/B=115200"}, t.options()));
    uint64_t until = now_ms() + 20000;
    while (now_ms() < until && !end.line_in_use()) pause_ms(20);
    ASSERT_TRUE(end.line_in_use()) << t.text();
    pause_ms(500);
    auto state = [&] {
        std::string stat = slurp("/proc/" + std::to_string(g.p.pid) + "/stat");
        size_t paren = stat.rfind(')');
        return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
    };
    auto lflag = [&] {
        termios now{};
        tcgetattr(t.pty.slave, &now);
        return now.c_lflag;
    };
    EXPECT_EQ(lflag() & ECHO, 0u);
    ASSERT_EQ(write(t.pty.master, "\x1a", 1), 1); // Ctrl-Z
    until = now_ms() + 5000;
    while (now_ms() < until && state() != 'T') pause_ms(10);
    ASSERT_EQ(state(), 'T') << "the gang did not stop";
    EXPECT_EQ(lflag(), before.c_lflag) << "the shell gets a terminal without echo";
    std::string stopped = t.text();
    EXPECT_GT(stopped.rfind("\x1b[?25h"), stopped.rfind("\x1b[?25l")) << "the cursor is left hidden";
    // The run goes on while the gang is stopped: orv is in a session of its own.
    char orv_state = '?';
    {
        std::string children = slurp("/proc/" + std::to_string(g.p.pid) + "/task/" + std::to_string(g.p.pid) +
                                     "/children");
        long child = std::atol(children.c_str());
        ASSERT_GT(child, 0) << "no run under the gang";
        std::string stat = slurp("/proc/" + std::to_string(child) + "/stat");
        orv_state = stat.rfind(')') == std::string::npos ? '?' : stat[stat.rfind(')') + 2];
    }
    EXPECT_NE(orv_state, 'T') << "the run was stopped with the gang";
    kill(g.p.pid, SIGCONT);
    until = now_ms() + 5000;
    while (now_ms() < until && (lflag() & ECHO) != 0) pause_ms(10);
    EXPECT_EQ(lflag() & ECHO, 0u) << "the view took the terminal back without quieting it";
    pause_ms(500);
    std::string after = t.text().substr(stopped.size());
    EXPECT_NE(after.find("\x1b[?25l"), std::string::npos) << "the cursor is not hidden again";
    // Drawn afresh: the header again, without going up over what the shell wrote.
    size_t header = after.find("\rport ");
    EXPECT_NE(header, std::string::npos) << after;
    EXPECT_EQ(after.substr(0, header).find("\x1b[2A"), std::string::npos) << after;
    kill(g.p.pid, SIGTERM);
    ASSERT_TRUE(g.p.wait(30000));
    end.expect_put_back();
    ASSERT_TRUE(end.modem.wait(30000));
}

} // namespace
