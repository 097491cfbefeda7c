// Whole downloads between two processes in real time: orv on one end of a
// pty pair or a TCP connection on 127.0.0.1, orv-modem on the other.
// Every process is started here and ended within a bound.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string ORV = ORV_PROGRAM;
const std::string MODEM = ORV_MODEM_PROGRAM;
const std::string LOADER_IMAGE = ORV_LOADER_IMAGE;
const std::string CODE_IMAGE = ORV_CODE_IMAGE;

// Quick stand-in: no flash write time, short erase, calculation and restart.
const std::string QUICK = "flash-write-us-per-byte=0,erase-ms=100,calc-ms=50,restart-ms=300";

uint64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

void pause_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&t, nullptr);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/realline-e2e-XXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        if (!path.empty() && !std::getenv("REALLINE_KEEP")) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

struct Proc {
    pid_t pid = -1;
    int status = 0;
    bool done = false;
    std::string out, err;   // files

    // Exit code, or 128 + signal, or -1 while it runs.
    int code() const {
        if (!done) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }
    bool poll() {
        if (done || pid < 0) return done;
        if (waitpid(pid, &status, WNOHANG) == pid) done = true;
        return done;
    }
    // Waits up to limit_ms; a process still running then is killed.
    bool wait(uint64_t limit_ms) {
        uint64_t end = now_ms() + limit_ms;
        while (!poll() && now_ms() < end) pause_ms(20);
        if (done) return true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        done = true;
        return false;
    }
    ~Proc() {
        if (pid > 0 && !done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    std::string stdout_text() const { return slurp(out); }
    std::string stderr_text() const { return slurp(err); }
};

// Starts argv in dir with extra environment entries, stdin from /dev/null.
void start(Proc& p, const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& dir, const std::string& name) {
    p.out = dir + "/" + name + ".out";
    p.err = dir + "/" + name + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int o = open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    p.pid = pid;
}

// The stand-in's first line: where the downloader goes.
std::string where_modem_is(Proc& m) {
    uint64_t end = now_ms() + 5000;
    while (now_ms() < end) {
        std::string s = m.stdout_text();
        size_t nl = s.find('\n');
        if (nl != std::string::npos) return s.substr(0, nl);
        if (m.poll()) break;
        pause_ms(10);
    }
    return "";
}

struct Session {
    TempDir dir;
    Proc modem, orv;
    std::string line;   // what ORV_COM2 was set to

    // rate: what orv's /B will say; on TCP the line cannot tell the modem.
    bool start_modem(const std::string& how, const std::string& options, const std::string& rate = "115200") {
        std::vector<std::string> argv = {MODEM, "--rate", rate};
        if (how == "pty") argv.push_back("--pty");
        else { argv.push_back("--listen"); argv.push_back("127.0.0.1:0"); }
        argv.insert(argv.end(), {"--options", options, "--trace", dir / "modem-trace.txt", "--verify-loader",
                                 LOADER_IMAGE, "--verify-code", CODE_IMAGE, "--timeout", "240"});
        start(modem, argv, {}, dir.path, "modem");
        line = where_modem_is(modem);
        return !line.empty();
    }
    void start_orv(const std::vector<std::string>& switches, bool trace = true) {
        std::vector<std::string> argv = {ORV};
        argv.insert(argv.end(), switches.begin(), switches.end());
        std::vector<std::string> env = {"ORV_CLOCK=real", "ORV_COM2=" + line};
        if (trace) env.push_back("ORV_TRACE=" + dir / "orv-trace.txt");
        start(orv, argv, env, dir.path, "orv");
    }
    std::string orv_trace() const { return slurp(dir / "orv-trace.txt"); }
    // Until orv's trace shows the erase start byte from the modem (the
    // trace is written as the run goes; standard output is not).
    bool wait_for_erase() {
        uint64_t end = now_ms() + 20000;
        while (now_ms() < end && !orv.poll()) {
            if (orv_trace().find(" COM2 R 0x15 ") != std::string::npos) return true;
            pause_ms(20);
        }
        return false;
    }
    std::string modem_trace() const { return slurp(dir / "modem-trace.txt"); }
};

// The first line of the trace that matches, its index in lines; -1 if none.
long find_line(const std::vector<std::string>& lines, const std::string& pattern, long from = 0) {
    std::regex re(pattern);
    for (size_t i = (size_t)from; i < lines.size(); ++i)
        if (std::regex_search(lines[i], re)) return (long)i;
    return -1;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// Each pattern found after the one before it: the story in its order.
void expect_story(const std::vector<std::string>& lines, const std::vector<std::string>& story) {
    long at = 0;
    for (const std::string& p : story) {
        long i = find_line(lines, p, at);
        EXPECT_GE(i, 0) << "not in the trace after line " << at << ": " << p;
        if (i < 0) return;
        at = i + 1;
    }
}

// ------------------------------------------------------------- downloads

class GoodDownload : public ::testing::TestWithParam<const char*> {};

// A whole download at 115,200 bit/s, then the configuration file: both
// programs end with 0, the stand-in's flash equals both image files.
TEST_P(GoodDownload, BothEndWithZeroAndTheFlashHoldsTheImages) {
    Session s;
    ASSERT_FALSE(s.dir.path.empty());
    std::ofstream(s.dir / "hvn.cfg") << "ATZ\r\nAT&F\r\nXYZ\r\n";
    // One ordered XOFF early in the loader, held briefly.
    ASSERT_TRUE(s.start_modem(GetParam(), QUICK + ",xoff-loader=300@1000")) << s.modem.stderr_text();
    s.start_orv({"/p", "/b=115200"});
    ASSERT_TRUE(s.orv.wait(150000)) << "orv did not end";
    ASSERT_TRUE(s.modem.wait(10000)) << "orv-modem did not end";
    std::string out = s.orv.stdout_text();
    std::string record = s.modem.stdout_text();
    EXPECT_EQ(s.orv.code(), 0) << out << s.orv.stderr_text();
    EXPECT_EQ(s.modem.code(), 0) << record;
    EXPECT_NE(out.find("  Modem reports successful download!"), std::string::npos) << out;
    EXPECT_NE(record.find("loader flash equals"), std::string::npos) << record;
    EXPECT_NE(record.find("code flash equals"), std::string::npos) << record;
    // The file's lines reached the modem and its answers came back.
    for (const char* l : {"configuration line: \"ATZ\"", "configuration line: \"AT&F\"", "configuration line: \"XYZ\""})
        EXPECT_NE(record.find(l), std::string::npos) << l << "\n" << record;
    std::regex echoed("Now running configuration file[\\s\\S]*OK[\\s\\S]*OK[\\s\\S]*ERROR");
    EXPECT_TRUE(std::regex_search(out, echoed)) << out;
    EXPECT_EQ(s.orv.stderr_text(), "");

    // The handshake told from orv's trace: entry at the operator rate, the
    // sync byte at 19,200, the echo heard at 9,600, back to 115,200 for the
    // identity, pass number and code; the first XOFF during the loader.
    expect_story(lines_of(s.orv_trace()), {
        " COM2 divisor 1 \\(115200 bit/s\\)$",
        " COM2 DTR on RTS on$",
        " COM2 T 0x1B 115200$",
        " COM2 R 0x3F 115200$",
        " COM2 divisor 6 \\(19200 bit/s\\)$",
        " COM2 T 0x51 19200$",
        " COM2 divisor 12 \\(9600 bit/s\\)$",
        " COM2 R 0x51 9600$",
        " COM2 divisor 1 \\(115200 bit/s\\)$",
        " COM2 T 0x02 115200$",
        " COM2 T 0xA5 115200$",
        " COM2 T 0x5A 115200$",
        " COM2 R 0x15 115200$",   // erase started
        " COM2 R 0x16 115200$",   // erase complete
        " COM2 XOFF seen$",
        " COM2 XON seen$",
        " COM2 R 0x14 115200$",   // loader verdict
        " COM2 T 0x04 115200$",   // code pass
        " COM2 T 0xC3 115200$",
        " COM2 T 0x3C 115200$",
        " COM2 R 0x14 115200$",   // code verdict
    });
    if (std::string(GetParam()) == "pty") {
        // The stand-in read each rate from the pty's own settings.
        expect_story(lines_of(s.modem_trace()), {
            " MODEM EVENT line set to 115200 bit/s by the PC$",
            " MODEM R 0x1B 115200$",
            " MODEM EVENT line set to 19200 bit/s by the PC$",
            " MODEM R 0x51 19200$",
            " MODEM T 0x51 9600$",
            " MODEM EVENT line set to 115200 bit/s by the PC$",
            " MODEM R 0x02 115200$",
        });
        EXPECT_NE(record.find("heard 2 characters sent at 19200 bit/s"), std::string::npos) << record;
        EXPECT_NE(record.find("heard garbled: 0"), std::string::npos) << record;
    }
}

INSTANTIATE_TEST_SUITE_P(RealLine, GoodDownload, ::testing::Values("pty", "tcp"));

// The modem reports an error in the middle of the modem code.
TEST(RealLine, AModemErrorMidStreamEndsBothAsOrdered) {
    Session s;
    ASSERT_TRUE(s.start_modem("pty", QUICK + ",fail-code=25@40000")) << s.modem.stderr_text();
    s.start_orv({"/p", "/q", "/b=115200"}, false);
    ASSERT_TRUE(s.orv.wait(60000));
    ASSERT_TRUE(s.modem.wait(10000));
    EXPECT_EQ(s.orv.code(), 25) << s.orv.stdout_text() << s.orv.stderr_text();
    EXPECT_NE(s.orv.stdout_text().find("  ERROR(25) Modem reports bad CRC"), std::string::npos) << s.orv.stdout_text();
    EXPECT_EQ(s.modem.code(), 0) << s.modem.stdout_text();
    EXPECT_NE(s.modem.stdout_text().find("as ordered: the code stream to end with byte 25"), std::string::npos);
}

// A modem that never answers: the handshake gives up after its full time,
// and the trace shows why.
TEST(RealLine, ASilentModemFailsTheHandshakeAndTheTraceTellsIt) {
    Session s;
    ASSERT_TRUE(s.start_modem("pty", "silent", "57600")) << s.modem.stderr_text();
    s.start_orv({"/p", "/b=57600"});
    ASSERT_TRUE(s.orv.wait(40000));
    ASSERT_TRUE(s.modem.wait(10000));
    EXPECT_EQ(s.orv.code(), 15) << s.orv.stdout_text() << s.orv.stderr_text();
    EXPECT_NE(s.orv.stdout_text().find("  ERROR(15) Handshake failed"), std::string::npos);
    EXPECT_EQ(s.modem.code(), 0) << s.modem.stdout_text();
    std::vector<std::string> lines = lines_of(s.orv_trace());
    expect_story(lines, {
        " COM2 divisor 2 \\(57600 bit/s\\)$",
        " COM2 T 0x1B 57600$",
        " COM2 T 0x44 57600$",          // last byte of the entry sequence
        " COM2 divisor 6 \\(19200 bit/s\\)$",
        " COM2 T 0x51 19200$",
        " COM2 divisor 12 \\(9600 bit/s\\)$",
    });
    EXPECT_EQ(find_line(lines, " COM2 R "), -1) << "the modem said nothing, yet the trace shows a byte from it";
    // Nothing went out after the sync byte: no pass number, no refusal.
    long sync = find_line(lines, " COM2 T 0x51 19200$");
    EXPECT_EQ(find_line(lines, " COM2 T ", sync + 1), -1);
}

// Two ptys joined back to back, as a null-modem cable joins two serial
// ports: each side's program has a device of its own. The relay stops when
// either side lets go, or after limit_ms.
struct NullModem {
    int master[2] = {-1, -1};
    std::string slave[2];
    std::thread relay;
    NullModem() {
        for (int i = 0; i < 2; ++i) {
            // Not inherited: the programs started here must not hold the
            // cable's far ends, or a side that lets go is never noticed.
            master[i] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master[i] < 0) return;
            grantpt(master[i]);
            unlockpt(master[i]);
            slave[i] = ptsname(master[i]);
            // Raw on both sides before anyone opens them.
            int s = open(slave[i].c_str(), O_RDWR | O_NOCTTY);
            termios t{};
            tcgetattr(s, &t);
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
            close(s);
        }
    }
    void run(uint64_t limit_ms) {
        relay = std::thread([this, limit_ms] {
            uint64_t end = now_ms() + limit_ms;
            bool opened[2] = {false, false};
            while (now_ms() < end) {
                pollfd p[2] = {{master[0], POLLIN, 0}, {master[1], POLLIN, 0}};
                if (::poll(p, 2, 20) < 0) break;
                bool gone = false, moved = false;
                for (int i = 0; i < 2; ++i) {
                    char b[4096];
                    if (p[i].revents & POLLIN) {
                        ssize_t n = read(master[i], b, sizeof b);
                        if (n > 0) {
                            opened[i] = moved = true;
                            ssize_t w = write(master[1 - i], b, (size_t)n);
                            (void)w;
                        }
                    }
                    if ((p[i].revents & POLLHUP) && opened[i]) gone = true;
                }
                if (gone) break;
                // A side nobody has opened yet reads as hung up: no spinning.
                if (!moved) pause_ms(2);
            }
            close(master[0]);
            close(master[1]);
        });
    }
    ~NullModem() {
        if (relay.joinable()) relay.join();
    }
};

// orv-modem on a serial device of its own (--tty): it sets the device to
// the rates it listens at and the download runs as far as its options say.
TEST(RealLine, TheStandInOnASerialDevice) {
    TempDir dir;
    NullModem cable;
    ASSERT_FALSE(cable.slave[1].empty());
    cable.run(60000);
    Proc modem, orv;
    start(modem, {MODEM, "--tty", cable.slave[1], "--rate", "115200", "--timeout", "60", "--options",
                  QUICK + ",fail-loader=26@3000"}, {}, dir.path, "modem");
    ASSERT_EQ(where_modem_is(modem), cable.slave[1]) << modem.stderr_text();
    start(orv, {ORV, "/p", "/b=115200"}, {"ORV_CLOCK=real", "ORV_COM2=" + cable.slave[0]}, dir.path, "orv");
    ASSERT_TRUE(orv.wait(40000));
    ASSERT_TRUE(modem.wait(10000));
    EXPECT_EQ(orv.code(), 26) << orv.stdout_text() << orv.stderr_text();
    EXPECT_EQ(modem.code(), 0) << modem.stdout_text();
    std::string record = modem.stdout_text();
    EXPECT_NE(record.find("loader pass: number 2 code 0xA5 0x5A accepted"), std::string::npos) << record;
    EXPECT_NE(record.find("as ordered: the loader stream to end with byte 26"), std::string::npos) << record;
    // The device was at 19,200 for the sync byte, at the operator's rate otherwise.
    EXPECT_NE(record.find("heard 1 characters sent at 19200 bit/s"), std::string::npos) << record;
}

// ------------------------------------------------------------- bad input

TEST(RealLine, LinesThatCannotBeUsedAreRefusedClearly) {
    TempDir dir;
    std::ofstream(dir / "plain") << "not a device";
    // A pty held and locked by another program.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    std::string slave = ptsname(master);
    int holder = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    termios before{};
    tcgetattr(holder, &before);
    // A TCP port on 127.0.0.1 that nothing listens on.
    Proc probe;
    start(probe, {MODEM, "--listen", "127.0.0.1:0", "--timeout", "1"}, {}, dir.path, "probe");
    std::string refused = where_modem_is(probe);
    probe.wait(5000);
    ASSERT_FALSE(refused.empty());

    struct Case { std::string setting; std::string message; } cases[] = {
        {dir / "ttyNONE", dir / "ttyNONE: no such device"},
        {dir / "plain", dir / "plain: not a serial device"},
        {slave, slave + ": busy"},
        {refused, refused + ": connection refused"},
    };
    for (const Case& c : cases) {
        Proc orv;
        start(orv, {ORV, "/p"}, {"ORV_CLOCK=real", "ORV_COM2=" + c.setting}, dir.path, "orv");
        ASSERT_TRUE(orv.wait(10000)) << c.setting << ": orv hung";
        EXPECT_EQ(orv.code(), 78) << c.setting;
        EXPECT_NE(orv.stderr_text().find(c.message), std::string::npos) << orv.stderr_text();
        EXPECT_EQ(orv.stdout_text(), "") << c.setting << ": the program ran";
    }
    termios after{};
    tcgetattr(holder, &after);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    close(holder);
    close(master);
}

TEST(RealLine, UnreadableStandInOptionsExitTwo) {
    TempDir dir;
    for (const char* options : {"bogus=1", "erase-ms=soon", "fail-code=25"}) {
        Proc m;
        start(m, {MODEM, "--pty", "--options", options}, {}, dir.path, "modem");
        ASSERT_TRUE(m.wait(5000));
        EXPECT_EQ(m.code(), 2) << options;
        EXPECT_NE(m.stderr_text().find(std::string("unreadable options \"") + options), std::string::npos)
            << m.stderr_text();
        EXPECT_EQ(m.stdout_text(), "") << "a line was opened anyway";
    }
    Proc m;
    start(m, {MODEM, "--rate"}, {}, dir.path, "modem");
    ASSERT_TRUE(m.wait(5000));
    EXPECT_EQ(m.code(), 2);
}

// --------------------------------------------------------- lines that vanish

class VanishingLine : public ::testing::TestWithParam<const char*> {};

// The stand-in is killed during the loader: orv says which line went and
// why, and ends with 74 at once.
TEST_P(VanishingLine, OrvEndsWithTheLineLostCode) {
    Session s;
    ASSERT_TRUE(s.start_modem(GetParam(), QUICK + ",erase-ms=3000")) << s.modem.stderr_text();
    s.start_orv({"/p", "/b=115200"});
    // Take the line away once the modem has begun its erase.
    ASSERT_TRUE(s.wait_for_erase()) << s.orv.stdout_text() << s.orv.stderr_text();
    kill(s.modem.pid, SIGKILL);
    s.modem.wait(5000);
    ASSERT_TRUE(s.orv.wait(10000)) << "orv hung after its line went";
    EXPECT_EQ(s.orv.code(), 74) << s.orv.stdout_text();
    std::string err = s.orv.stderr_text();
    EXPECT_NE(err.find("orv: line " + s.line + " lost: "), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(RealLine, VanishingLine, ::testing::Values("pty", "tcp"));

// orv killed mid-run: the stand-in sees the line let go and says the
// download did not end as ordered; the pty is put back as orv found it.
TEST(RealLine, OrvKilledMidRunPutsThePtyBackAndTheModemSaysSo) {
    Session s;
    ASSERT_TRUE(s.start_modem("pty", QUICK + ",erase-ms=3000")) << s.modem.stderr_text();
    // Held open here too, so the pty outlives orv and can be looked at.
    int watch = open(s.line.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watch, 0);
    termios before{};
    tcgetattr(watch, &before);
    s.start_orv({"/p", "/b=115200"});
    ASSERT_TRUE(s.wait_for_erase()) << s.orv.stdout_text() << s.orv.stderr_text();
    termios during{};
    tcgetattr(watch, &during);
    EXPECT_EQ(cfgetospeed(&during), (speed_t)B115200);
    kill(s.orv.pid, SIGTERM);
    ASSERT_TRUE(s.orv.wait(5000));
    EXPECT_EQ(s.orv.code(), 128 + SIGTERM);
    termios after{};
    tcgetattr(watch, &after);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(watch);
    ASSERT_TRUE(s.modem.wait(10000));
    EXPECT_EQ(s.modem.code(), 1) << s.modem.stdout_text();
    EXPECT_NE(s.modem.stdout_text().find("NOT as ordered"), std::string::npos);
}

} // namespace
