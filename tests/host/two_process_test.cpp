// Whole downloads between two processes in real time: orv on one end of a
// pty pair or a TCP connection on 127.0.0.1, orv-modem on the other.
// Every process is started here and ended within a bound.
#include <gtest/gtest.h>

#include "tests/host/line_fixtures.h"
#include "tests/support/pty.h"
#include "tests/support/two_programs.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include "tests/support/regex.h"
#include <sstream>
#include <string>
#include <thread>
#include <atomic>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;

// What orv says on standard error, and all it says, at the start of a run
// on COM2 wired to this line (a pty's path or tcp:HOST:PORT).
std::string wiring_said(const std::string& line) {
    const bool tcp = line.rfind("tcp:", 0) == 0;
    return "orv: COM2 is wired to " + line +
           (tcp ? " (a TCP connection carrying the line's bytes)\n" : " (a pseudo-terminal)\n");
}

struct Session {
    TempDir dir;
    Proc modem, orv;
    std::string line; // what ORV_COM2 was set to

    // rate: what orv's /B will say; on TCP the line cannot tell the modem.
    // file_limit: the most a file the stand-in writes may grow to (0: no limit).
    bool start_modem(const std::string& how, const std::string& options, const std::string& rate = "115200",
                     rlim_t file_limit = 0) {
        std::vector<std::string> argv = {MODEM, "--rate", rate};
        if (how == "pty") argv.push_back("--pty");
        else {
            argv.push_back("--listen");
            argv.push_back("127.0.0.1:0");
        }
        argv.insert(argv.end(), {"--options", options, "--trace", dir / "modem-trace.txt", "--verify-loader",
                                 LOADER_IMAGE, "--verify-code", CODE_IMAGE, "--timeout", "240"});
        start(modem, argv, {}, dir.path, "modem", -1, 0, file_limit);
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
    EXPECT_EQ(s.orv.stderr_text(), wiring_said(s.line));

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
                                              " COM2 R 0x15 115200$", // erase started
                                              " COM2 R 0x16 115200$", // erase complete
                                              " COM2 XOFF seen$",
                                              " COM2 XON seen$",
                                              " COM2 R 0x14 115200$", // loader verdict
                                              " COM2 T 0x04 115200$", // code pass
                                              " COM2 T 0xC3 115200$",
                                              " COM2 T 0x3C 115200$",
                                              " COM2 R 0x14 115200$", // code verdict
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

// The stand-in's trace reaching the most a file may grow to (ulimit -f, as
// a full disk would stop it) is said once on its standard error; the
// stand-in goes on to the download's end and judges it, as orv does with
// its own trace.
TEST(RealLine, AStandInTraceThatCannotGrowIsReportedOnce) {
    Session s;
    const rlim_t limit = 100000;
    ASSERT_TRUE(s.start_modem("pty", QUICK, "115200", limit)) << s.modem.stderr_text();
    s.start_orv({"/p", "/q", "/b=115200"}, false);
    ASSERT_TRUE(s.orv.wait(60000));
    ASSERT_TRUE(s.modem.wait(10000));
    EXPECT_EQ(s.orv.code(), 0) << s.orv.stdout_text() << s.orv.stderr_text();
    ASSERT_EQ(s.modem.signal_number(), 0) << "the stand-in was ended by a signal";
    EXPECT_EQ(s.modem.code(), 0) << s.modem.stdout_text() << s.modem.stderr_text();
    EXPECT_NE(s.modem.stdout_text().find("as ordered: "), std::string::npos) << s.modem.stdout_text();
    const std::string errors = s.modem.stderr_text();
    const std::string trace = s.dir / "modem-trace.txt";
    size_t reports = 0;
    for (size_t at = errors.find(trace); at != std::string::npos; at = errors.find(trace, at + 1)) ++reports;
    EXPECT_EQ(reports, 1u) << errors;
    EXPECT_NE(errors.find("File too large"), std::string::npos) << errors;
    EXPECT_LE(s.modem_trace().size(), (size_t)limit);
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
                            " COM2 T 0x44 57600$", // last byte of the entry sequence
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
    // Raw on both sides before anyone opens them. Neither master is passed
    // to the programs started here: a side that lets go would go unnoticed.
    testpty::Pty side[2]{testpty::Pty({.raw = true}), testpty::Pty({.raw = true})};
    std::thread relay;
    void run(uint64_t limit_ms) {
        relay = std::thread([this, limit_ms] {
            uint64_t end = now_ms() + limit_ms;
            bool opened[2] = {false, false};
            while (now_ms() < end) {
                pollfd p[2] = {{side[0].master, POLLIN, 0}, {side[1].master, POLLIN, 0}};
                if (::poll(p, 2, 20) < 0) break;
                bool gone = false, moved = false;
                for (int i = 0; i < 2; ++i) {
                    char b[4096];
                    if (p[i].revents & POLLIN) {
                        ssize_t n = read(side[i].master, b, sizeof b);
                        if (n > 0) {
                            opened[i] = moved = true;
                            ssize_t w = write(side[1 - i].master, b, (size_t)n);
                            (void)w;
                        }
                    }
                    if ((p[i].revents & POLLHUP) && opened[i]) gone = true;
                }
                if (gone) break;
                // A side nobody has opened yet reads as hung up: no spinning.
                if (!moved) pause_ms(2);
            }
            for (testpty::Pty& far : side) {
                ::close(far.master);
                far.master = -1;
            }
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
    ASSERT_FALSE(cable.side[1].path.empty());
    cable.run(60000);
    Proc modem, orv;
    start(modem,
          {MODEM, "--tty", cable.side[1].path, "--rate", "115200", "--timeout", "60", "--options",
           QUICK + ",fail-loader=26@3000"},
          {}, dir.path, "modem");
    ASSERT_EQ(where_modem_is(modem), cable.side[1].path) << modem.stderr_text();
    start(orv, {ORV, "/p", "/b=115200"}, {"ORV_CLOCK=real", "ORV_COM2=" + cable.side[0].path}, dir.path, "orv");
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

// orv-modem's far end takes bytes no faster than its line carries them, as
// a UART does: what the PC writes ahead waits in the kernel. A burst of
// 300 bytes and the entry sequence, written at once at 9,600 bit/s (or a
// device 3% slower than that), is heard no sooner than the line could have
// carried it: the ready answer comes after that, never before.
TEST(RealLine, ThePacedFarEndTakesBytesAtItsLineRate) {
    TempDir dir;
    struct Case {
        std::vector<std::string> extra;
        unsigned slower;
    } cases[] = {{{}, 0}, {{"--slower", "3"}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slower);
        Proc modem;
        std::vector<std::string> argv = {MODEM, "--pty", "--timeout", "30"};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        start(modem, argv, {}, dir.path, "modem-" + std::to_string(c.slower));
        const std::string line = where_modem_is(modem);
        ASSERT_FALSE(line.empty()) << modem.stderr_text();
        int fd = open(line.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        std::string burst(300, 'x');
        burst += "\x1b"
                 "HVN-DLOAD";
        const uint64_t written = now_ms();
        ASSERT_EQ(write(fd, burst.data(), burst.size()), (ssize_t)burst.size());
        // 10 bits a character at 9,600 bit/s, stretched by the slower device.
        const uint64_t line_ms = burst.size() * 10 * 1000 * 100 / (9600 * (100 - c.slower));
        char answer = 0;
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 10000), 0) << "no answer to the entry sequence";
        ASSERT_EQ(read(fd, &answer, 1), 1);
        const uint64_t answered = now_ms();
        EXPECT_EQ(answer, 0x3F);
        EXPECT_GE(answered - written, line_ms)
            << "the far end heard " << burst.size() << " bytes in " << answered - written << " ms";
        close(fd);
        ASSERT_TRUE(modem.wait(10000));
        EXPECT_NE(modem.stdout_text().find("heard " + std::to_string(burst.size()) + " characters sent at 9600 bit/s"),
                  std::string::npos)
            << modem.stdout_text();
    }
}

// ------------------------------------------------------------- bad input

TEST(RealLine, LinesThatCannotBeUsedAreRefusedClearly) {
    TempDir dir;
    std::ofstream(dir / "plain") << "not a device";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A pty held and locked by another program.
    testpty::Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::string slave = pty.path;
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

    // Each device is refused by orv-modem --tty in the same words: both
    // ends open a device the same way.
    struct Case {
        std::string setting;
        std::string message;
        bool device;
    } cases[] = {
        {dir / "ttyNONE", dir / "ttyNONE: no such device", true},
        {dir / "plain", dir / "plain: not a serial device (not a terminal)", true},
        {dir.path, dir.path + ": not a serial device (a directory)", true},
        {dir / "fifo", dir / "fifo: not a serial device (not a terminal)", true},
        {slave, slave + ": busy: it is held by process " + std::to_string(getpid()) + " (", true},
        {refused, refused + ": connection refused", false},
    };
    for (const Case& c : cases) {
        Proc orv;
        start(orv, {ORV, "/p"}, {"ORV_CLOCK=real", "ORV_COM2=" + c.setting}, dir.path, "orv");
        ASSERT_TRUE(orv.wait(10000)) << c.setting << ": orv hung";
        EXPECT_EQ(orv.code(), 78) << c.setting;
        EXPECT_NE(orv.stderr_text().find(c.message), std::string::npos) << orv.stderr_text();
        EXPECT_EQ(orv.stdout_text(), "") << c.setting << ": the program ran";
        if (!c.device) continue;
        Proc modem;
        start(modem, {MODEM, "--tty", c.setting, "--timeout", "5"}, {}, dir.path, "modem");
        ASSERT_TRUE(modem.wait(10000)) << c.setting << ": orv-modem hung";
        EXPECT_EQ(modem.code(), 3) << c.setting;
        EXPECT_NE(modem.stderr_text().find("orv-modem: " + c.message), std::string::npos) << modem.stderr_text();
        EXPECT_EQ(modem.stdout_text(), "") << c.setting << ": a line was opened";
    }
    termios after{};
    tcgetattr(holder, &after);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    close(holder);
}

// A device that this user may not have is explained to that user, by both
// programs in the same words: the group it is for and how to join it, the
// program that holds it, or how to find one this user may not look into.
// The programs run as the user nobody, so the kernel itself refuses them
// (nothing refuses root): the test needs root to start them so.
TEST(RealLine, ADeviceThatCannotBeHadIsExplainedToItsUser) {
    if (geteuid() != 0) GTEST_SKIP() << "starting the programs as another user needs root";
    passwd* nobody = getpwnam("nobody");
    group* dialout = getgrnam("dialout");
    ASSERT_NE(nobody, nullptr);
    ASSERT_NE(dialout, nullptr);
    const uid_t user = nobody->pw_uid;
    const gid_t user_group = nobody->pw_gid;
    TempDir dir;
    struct Held {
        testpty::Pty pty;
        const std::string slave = pty.path;
        Proc holder;
    } denied, held_visible, held_hidden;
    for (Held* h : {&denied, &held_visible, &held_hidden}) ASSERT_FALSE(h->slave.empty());
    ASSERT_EQ(chown(denied.slave.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(denied.slave.c_str(), 0660), 0);
    // Held exclusively (TIOCEXCL) by a program that anyone else may open it
    // for, that program running as the same user or as root.
    for (Held* h : {&held_visible, &held_hidden}) {
        ASSERT_EQ(chmod(h->slave.c_str(), 0666), 0);
        int fd = open(h->slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
        testproc::StartOptions o;
        o.in = fd;
        if (h == &held_visible) {
            o.uid = user;
            o.gid = user_group;
        }
        ASSERT_TRUE(testproc::start(h->holder, {"/bin/sleep", "120"}, {}, o));
        close(fd);
    }
    // Until each holder is the program it runs, not the test it forked from.
    for (Held* h : {&held_visible, &held_hidden}) {
        std::string cmdline;
        for (uint64_t end = now_ms() + 10000; now_ms() < end && cmdline.rfind("/bin/sleep", 0) != 0; pause_ms(10))
            cmdline = slurp("/proc/" + std::to_string(h->holder.pid) + "/cmdline");
        ASSERT_EQ(cmdline.rfind("/bin/sleep", 0), 0u);
    }
    const std::string name = nobody->pw_name;
    struct Case {
        std::string device;
        std::string message;
    } cases[] = {
        {denied.slave, denied.slave + ": permission denied: it is for group dialout, and " + name +
                           " is not in it: add " + name + " to it (`sudo usermod -aG dialout " + name +
                           "`), then log out and in again"},
        {held_visible.slave, held_visible.slave + ": busy: it is held by process " +
                                 std::to_string(held_visible.holder.pid) +
                                 " (/bin/sleep 120): end that program, or give this one another device"},
        {held_hidden.slave, held_hidden.slave +
                                ": busy: another program has it open, one this user may not look "
                                "into: `sudo lsof " +
                                held_hidden.slave + "` names it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        struct Run {
            std::vector<std::string> argv, env;
            int code;
            std::string prefix;
        } runs[] = {
            {{ORV, "/p"}, {"ORV_CLOCK=real", "ORV_COM2=" + c.device}, 78, "orv: ORV_COM2=" + c.device + ": "},
            {{MODEM, "--tty", c.device, "--timeout", "5"}, {}, 3, "orv-modem: "},
        };
        for (const Run& r : runs) {
            Proc p;
            testproc::StartOptions o;
            p.out = dir / "run.out";
            p.err = dir / "run.err";
            o.out_path = p.out;
            o.err_path = p.err;
            o.uid = user;
            o.gid = user_group;
            ASSERT_TRUE(testproc::start(p, r.argv, r.env, o));
            ASSERT_TRUE(p.wait(10000)) << r.argv[0] << " hung";
            EXPECT_EQ(p.code(), r.code) << r.argv[0] << ": " << p.stderr_text();
            EXPECT_NE(p.stderr_text().find(r.prefix + c.message), std::string::npos) << p.stderr_text();
            EXPECT_EQ(p.stdout_text(), "") << r.argv[0] << " went on";
        }
    }
}

// orv-modem holds its device alone while it runs (another orv-modem and orv
// are both told it is busy) and puts it back as it found it.
TEST(RealLine, TheStandInHoldsItsDeviceAloneAndPutsItBack) {
    TempDir dir;
    testpty::Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::string slave = pty.path;
    termios before{};
    {
        int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(s, 0);
        tcgetattr(s, &before);
        cfsetispeed(&before, B4800);
        cfsetospeed(&before, B4800);
        before.c_lflag |= ECHO | ICANON;
        ASSERT_EQ(tcsetattr(s, TCSANOW, &before), 0);
        tcgetattr(s, &before);
        close(s);
    }
    Proc holder;
    start(holder, {MODEM, "--tty", slave, "--rate", "115200", "--timeout", "120"}, {}, dir.path, "holder");
    ASSERT_EQ(where_modem_is(holder), slave) << holder.stderr_text();

    Proc second, orv;
    start(second, {MODEM, "--tty", slave}, {}, dir.path, "second");
    ASSERT_TRUE(second.wait(10000)) << "the second orv-modem hung";
    EXPECT_EQ(second.code(), 3);
    EXPECT_NE(second.stderr_text().find(slave + ": busy"), std::string::npos) << second.stderr_text();
    start(orv, {ORV, "/p"}, {"ORV_CLOCK=real", "ORV_COM2=" + slave}, dir.path, "orv");
    ASSERT_TRUE(orv.wait(10000)) << "orv hung";
    EXPECT_EQ(orv.code(), 78);
    EXPECT_NE(orv.stderr_text().find(slave + ": busy"), std::string::npos) << orv.stderr_text();

    kill(holder.pid, SIGTERM);
    ASSERT_TRUE(holder.wait(10000)) << "orv-modem did not end on SIGTERM";
    EXPECT_NE(holder.stdout_text().find("end: stopped by a signal"), std::string::npos) << holder.stdout_text();
    int s = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(s, 0) << "the device was left held";
    termios after{};
    tcgetattr(s, &after);
    EXPECT_EQ(cfgetospeed(&after), (speed_t)B4800);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(flock(s, LOCK_EX | LOCK_NB), 0) << "the lock outlived orv-modem";
    int exclusive = -1;
    ASSERT_EQ(ioctl(s, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the device was left exclusive";
    close(s);
}

// A file argument that names no regular file (a directory, a device that
// never ends, a FIFO that never answers) or no image is a bad command line:
// exit 2 with the argument and what is wrong, at once, before any line opens.
TEST(RealLine, FileArgumentsThatAreNoFileOfTheirKindExitTwo) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::ofstream(dir / "junk") << "not an image";
    struct Case {
        const char* flag;
        std::string path;
        const char* reason;
    } cases[] = {
        {"--verify-loader", dir.path, "a directory, not a regular file"},
        {"--verify-code", dir.path, "a directory, not a regular file"},
        {"--verify-loader", "/dev/zero", "a device, not a regular file"},
        {"--verify-code", fifo, "a FIFO, not a regular file"},
        {"--verify-loader", fifo, "a FIFO, not a regular file"},
        {"--verify-code", dir / "missing", "no such file"},
        {"--verify-loader", dir / "junk", "no end-of-file record"},
        {"--trace", dir.path, "not a regular file"},
        {"--trace", fifo, "not a regular file"},
    };
    for (const Case& c : cases) {
        Proc m;
        start(m, {MODEM, "--pty", c.flag, c.path}, {}, dir.path, "modem");
        ASSERT_TRUE(m.wait(10000)) << c.flag << " " << c.path << ": orv-modem hung";
        EXPECT_EQ(m.code(), 2) << c.flag << " " << c.path << "\n" << m.stderr_text();
        std::string err = m.stderr_text();
        EXPECT_EQ(err.find("orv-modem: " + std::string(c.flag)), 0u) << err;
        EXPECT_NE(err.find(c.path + ": " + c.reason), std::string::npos) << err;
        EXPECT_EQ(m.stdout_text(), "") << c.flag << " " << c.path << ": a line was opened anyway";
    }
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
// why, and ends with 74 at once, through the run's own end.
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
    // The run ended through its own end: the trace's last line says how.
    const std::string trace = s.orv_trace();
    const size_t from = trace.rfind('\n', trace.size() >= 2 ? trace.size() - 2 : 0);
    const std::string last = trace.substr(from == std::string::npos ? 0 : from + 1);
    EXPECT_NE(last.find("end of run: exit 74 (line " + s.line + " lost: "), std::string::npos) << last;
}

INSTANTIATE_TEST_SUITE_P(RealLine, VanishingLine, ::testing::Values("pty", "tcp"));

// --------------------------------------------------------- a line that floods

// The far end of a line that writes as fast as the line lets it: the master
// side of a pty or a connection accepted on 127.0.0.1. The writer stops when
// told to; on TCP also when the other end has gone.
struct Flood {
    std::unique_ptr<testpty::Pty> pty; // the far end when the line is a pty
    int fd = -1;                       // its master, or the accepted connection
    int listener = -1;
    std::string line; // what ORV_COM2 is set to
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    std::thread writer;

    bool open(const std::string& how) {
        if (how == "pty") {
            // Raw before anyone opens it: a cooked pty would echo the flood back.
            pty = std::make_unique<testpty::Pty>(testpty::PtyOptions{.nonblocking = true, .raw = true});
            if (!pty->ok()) return false;
            fd = pty->master;
            line = pty->path;
            return true;
        }
        uint16_t port = 0;
        listener = linetest::loopback_socket(true, port);
        if (listener < 0) return false;
        line = "tcp:127.0.0.1:" + std::to_string(port);
        return true;
    }
    void run(uint8_t byte) {
        writer = std::thread([this, byte] {
            if (listener >= 0) {
                pollfd p{listener, POLLIN, 0};
                while (!stop && ::poll(&p, 1, 50) <= 0) {}
                if (stop) return;
                fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) return;
            }
            std::vector<char> block(65536, (char)byte);
            while (!stop) {
                ssize_t n = listener >= 0 ? send(fd, block.data(), block.size(), MSG_NOSIGNAL)
                                          : write(fd, block.data(), block.size());
                if (n > 0) {
                    written += (uint64_t)n;
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR && listener >= 0) return;
                // Full, or (a pty) nobody has the other side open yet.
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 5);
                if (p.revents & POLLHUP) pause_ms(5);
            }
        });
    }
    ~Flood() {
        stop = true;
        if (writer.joinable()) writer.join();
        if (fd >= 0 && !pty) close(fd);
        if (listener >= 0) close(listener);
    }
};

// Starts orv on the flood's line, its keys from a pipe held here: it waits
// at the confirmation until it is given an answer.
int start_orv_waiting(Proc& orv, const Flood& flood, const TempDir& dir, const std::string& name) {
    int keys[2];
    if (pipe2(keys, O_CLOEXEC) != 0) return -1;
    // Under a limit: a program that keeps all it receives ends here instead of
    // taking the machine's memory.
    start(orv, {ORV, "/b=115200"}, {"ORV_CLOCK=real", "ORV_COM2=" + flood.line}, dir.path, name, keys[0],
          rlim_t(1) << 30);
    close(keys[0]);
    return keys[1];
}

class FloodedLine : public ::testing::TestWithParam<const char*> {};

// A far end that writes as fast as it can, for ten seconds while orv waits
// at its confirmation and on through the handshake. A serial line carries
// no more than its rate: orv takes only that, the rest is held back by the
// line's own flow control, its memory stays where it is without a flood,
// and the handshake ends by its own bound. (Ten seconds of a flood taken
// unpaced are far more than the bound below; at the line's rate a minute
// would still be under it, so a longer flood shows nothing more.)
TEST_P(FloodedLine, MemoryStaysFlatAndTheHandshakeEnds) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The same program on a line that says nothing, answered at once.
    long quiet_peak_kb = 0;
    {
        Flood quiet;
        ASSERT_TRUE(quiet.open(GetParam()));
        Proc orv;
        int keys = start_orv_waiting(orv, quiet, dir, "quiet");
        ASSERT_GE(keys, 0);
        pause_ms(500);
        ASSERT_EQ(write(keys, "N", 1), 1);
        ASSERT_TRUE(orv.wait(20000)) << "orv did not take its answer";
        close(keys);
        EXPECT_NE(orv.stdout_text().find("Download Aborted by User"), std::string::npos)
            << orv.stdout_text() << orv.stderr_text();
        quiet_peak_kb = orv.usage.ru_maxrss;
    }

    Flood flood;
    ASSERT_TRUE(flood.open(GetParam()));
    flood.run(0x3F); // the modem's ready answer, over and over
    Proc orv;
    int keys = start_orv_waiting(orv, flood, dir, "flooded");
    ASSERT_GE(keys, 0);
    uint64_t until = now_ms() + 10000;
    while (now_ms() < until && !orv.poll()) pause_ms(100);
    ASSERT_FALSE(orv.done) << "orv ended under the flood with " << orv.code() << ": " << orv.stderr_text();
    ASSERT_EQ(write(keys, "Y", 1), 1);
    uint64_t answered = now_ms();
    ASSERT_TRUE(orv.wait(60000)) << "orv did not end after its answer";
    ::testing::Test::RecordProperty("handshake_wall_ms", std::to_string(now_ms() - answered));
    ::testing::Test::RecordProperty("peak_kb_flooded", std::to_string(orv.usage.ru_maxrss));
    ::testing::Test::RecordProperty("peak_kb_quiet", std::to_string(quiet_peak_kb));
    close(keys);
    flood.stop = true;
    EXPECT_GT(flood.written.load(), 0u) << "the far end never flooded";
    EXPECT_EQ(orv.code(), 15) << orv.stdout_text() << orv.stderr_text();
    EXPECT_NE(orv.stdout_text().find("  ERROR(15) Handshake failed"), std::string::npos) << orv.stdout_text();
    // The port's line, then only why the handshake failed, as after any
    // failed download: no line lost, nothing overrun.
    const std::string err = orv.stderr_text();
    ASSERT_EQ(err.rfind(wiring_said(flood.line), 0), 0u) << err;
    EXPECT_EQ(err.find("orv: the ", wiring_said(flood.line).size()), wiring_said(flood.line).size()) << err;
    EXPECT_EQ(err.find("lost"), std::string::npos) << err;
    // Allocator noise, nothing more: what the flood costs is a small fixed buffer.
    EXPECT_LE(orv.usage.ru_maxrss, quiet_peak_kb + 8 * 1024)
        << "peak " << orv.usage.ru_maxrss << " KB under the flood, " << quiet_peak_kb << " KB without";
}

INSTANTIATE_TEST_SUITE_P(RealLine, FloodedLine, ::testing::Values("pty", "tcp"));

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
