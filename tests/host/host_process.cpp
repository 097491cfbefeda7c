// The orv program as a process: what it takes from its standard input,
// when its standard output reaches the reader, what its settings may name,
// and what it puts back when a signal ends it. Every process is started
// here and ended within a bound.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "tests/support/fixture_file.h"
#include "tests/support/pty.h"
#include "tests/support/test_process.h"

namespace {

const std::string ORV = ORV_BINARY;

// A stand-in that gets through the whole download in a few virtual seconds.
const std::string QUICK_MODEM = "modem:" + orvtest::QUICK_STANDIN;

using testproc::now_ms;
using testproc::pause_ms;
using testproc::slurp;

struct TempDir : testproc::TempDir {
    TempDir() : testproc::TempDir("orv-host") {}
};

// One run of orv with standard input, output and error on the given fds.
struct Orv : testproc::Process {
    // file_limit: the most a file it writes may grow to (0: no limit), as
    // ulimit -f sets it.
    void start(const std::vector<std::string>& args, const std::vector<std::string>& env, int in, int out, int err,
               bool own_terminal = false, rlim_t file_limit = 0) {
        std::vector<std::string> argv = {ORV};
        argv.insert(argv.end(), args.begin(), args.end());
        testproc::StartOptions o;
        o.in = in;
        o.out = out;
        o.err = err;
        o.own_terminal = own_terminal;
        o.file_size = file_limit;
        EXPECT_TRUE(testproc::start(*this, argv, env, o)) << "orv not started";
    }
};

int open_or_die(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) ADD_FAILURE() << path << ": " << std::strerror(errno);
    return fd;
}

// A pty whose far end the test holds: the slave, which the test holds too,
// is a terminal or a serial device for the program, the master is what the
// other end would see.
using testpty::Pty;
constexpr testpty::PtyOptions HELD{.hold_slave = true};

// Reads what the program writes to the pty until `want` has been seen after
// `from`, or limit_ms passes.
bool wait_for_text(Pty& pty, std::string& got, const std::string& want, size_t from, uint64_t limit_ms) {
    uint64_t end = now_ms() + limit_ms;
    while (got.find(want, from) == std::string::npos && now_ms() < end) {
        pollfd p{pty.master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) got += pty.drain();
    }
    return got.find(want, from) != std::string::npos;
}

// A writer that keeps the pipe to the program's standard input full, as
// `yes` does, and counts what the program took from it.
struct EndlessInput {
    int read_end = -1;
    int write_end = -1;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    std::thread writer;
    // byte 0: an open pipe that nobody writes to.
    explicit EndlessInput(char byte) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        read_end = p[0];
        write_end = p[1];
        fcntl(write_end, F_SETFL, O_NONBLOCK);
        if (byte == 0) return;
        writer = std::thread([this, byte] {
            std::string chunk(4096, byte);
            while (!stop) {
                ssize_t n = write(write_end, chunk.data(), chunk.size());
                if (n > 0) written += (uint64_t)n;
                else pause_ms(1);
            }
        });
    }
    // Bytes the program read: written less what still waits in the pipe
    // (the read end stays open here, so the pipe never breaks).
    uint64_t taken() {
        stop = true;
        if (writer.joinable()) writer.join();
        int waiting = 0;
        ioctl(read_end, FIONREAD, &waiting);
        return written - (uint64_t)waiting;
    }
    ~EndlessInput() {
        stop = true;
        if (writer.joinable()) writer.join();
        close(read_end);
        close(write_end);
    }
};

// ------------------------------------------------------------------ keys

// The program takes keys from a pipe as it asks for them: a run that needs
// none starts at once although its input never ends, and a fast writer
// gives it no more than the keys it used and one read's worth of look-ahead.
TEST(HostProcess, KeysAreReadAsTheProgramAsksForThem) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        char byte; // 0: the input is open and silent
        int exit_code;
    } cases[] = {
        {.what = "virtual, no prompt, silent open input",
         .args = {"/p", "/q", "/b=115200"},
         .env = {"ORV_CLOCK=virtual", "ORV_COM2=" + QUICK_MODEM},
         .byte = 0,
         .exit_code = 0},
        {.what = "virtual, no prompt, endless input",
         .args = {"/p", "/q", "/b=115200"},
         .env = {"ORV_CLOCK=virtual", "ORV_COM2=" + QUICK_MODEM},
         .byte = 'y',
         .exit_code = 0},
        {.what = "virtual, prompt answered from endless input",
         .args = {"/b=115200"},
         .env = {"ORV_CLOCK=virtual", "ORV_COM2=" + QUICK_MODEM},
         .byte = 'y',
         .exit_code = 0},
        // Real time: the modem's platform byte ends the run within a second.
        {.what = "real, prompt answered from endless input",
         .args = {"/b=115200"},
         .env = {"ORV_CLOCK=real", "ORV_COM2=modem:platform=99"},
         .byte = 'y',
         .exit_code = 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        EndlessInput input(c.byte);
        int out = open_or_die(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
        int err = open_or_die(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
        Orv orv;
        orv.start(c.args, c.env, input.read_end, out, err);
        close(out);
        close(err);
        ASSERT_TRUE(orv.wait(120000)) << "still running while its input is open";
        EXPECT_EQ(orv.code(), c.exit_code) << slurp(dir / "out") << slurp(dir / "err");
        EXPECT_LE(input.taken(), 4096u);
    }
}

// ---------------------------------------------------------- standard output

// Standard output to a pipe: the prompt is there while the program waits
// for the answer, not held back in a buffer until it ends.
TEST(HostProcess, ThePromptReachesAPipeBeforeTheProgramWaits) {
    for (const char* clock : {"ORV_CLOCK=virtual", "ORV_CLOCK=real"}) {
        SCOPED_TRACE(clock);
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        Orv orv;
        orv.start({}, {clock, "ORV_COM2=none"}, in[0], out[1], out[1]);
        close(in[0]);
        close(out[1]);
        std::string got;
        uint64_t end = now_ms() + 30000;
        while (got.find("(Y/N) : ") == std::string::npos && now_ms() < end) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[1024];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
        EXPECT_NE(got.find("DOWNLOAD USING THESE SETTINGS? (Y/N) : "), std::string::npos) << got;
        EXPECT_FALSE(orv.poll()) << "it did not wait for the answer";
        ASSERT_EQ(write(in[1], "n", 1), 1);
        close(in[1]);
        ASSERT_TRUE(orv.wait(30000));
        EXPECT_EQ(orv.code(), 1);
        close(out[0]);
    }
}

// Redirected standard output in the locale's character set: the bar's empty
// cells (code page 437's light shade) and its marks (the full block, written
// by direct console output, which follows redirection as on DOS) as the set
// has them, or as the bytes themselves with ORV_CHARSET=cp437. The Latin-1
// locale is made for the test from the system's locale sources (it has
// neither character: their likenesses).
TEST(HostProcess, RedirectedOutputIsInTheLocalesCharacterSet) {
    TempDir dir;
    std::string latin1 = "en_US.ISO-8859-1";
    ASSERT_EQ(std::system(("localedef -i en_US -f ISO-8859-1 '" + dir / latin1 + "' >/dev/null 2>&1").c_str()), 0)
        << "localedef could not make a Latin-1 locale";
    const std::string locpath = "LOCPATH=" + dir.path;
    std::string shade_utf8, shade_dot(50, '.'), shade_raw(50, '\xB0');
    std::string block_utf8, block_hash(50, '#'), block_raw(50, '\xDB');
    for (int i = 0; i < 50; ++i) shade_utf8 += "\xE2\x96\x91";
    for (int i = 0; i < 50; ++i) block_utf8 += "\xE2\x96\x88";
    struct Case {
        std::vector<std::string> env;
        std::string cells;
        std::string marks;
    } cases[] = {
        {{"LC_ALL=C", "LC_CTYPE=", "LANG="}, shade_utf8, block_utf8},
        {{"LC_ALL=", "LC_CTYPE=", "LANG=POSIX"}, shade_utf8, block_utf8},
        {{"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}, shade_utf8, block_utf8},
        {{"LC_ALL=", "LC_CTYPE=", "LANG=xx_NOWHERE.ISO-8859-1"}, shade_utf8, block_utf8},
        {{locpath, "LC_ALL=" + latin1, "LC_CTYPE=", "LANG="}, shade_dot, block_hash},
        {{locpath, "LC_ALL=", "LC_CTYPE=" + latin1, "LANG=C.UTF-8"}, shade_dot, block_hash},
        {{locpath, "LC_ALL=", "LC_CTYPE=", "LANG=" + latin1}, shade_dot, block_hash},
        {{locpath, "LC_ALL=C.UTF-8", "LC_CTYPE=" + latin1, "LANG=" + latin1}, shade_utf8, block_utf8},
        {{locpath, "LC_ALL=" + latin1, "ORV_CHARSET=locale"}, shade_dot, block_hash},
        {{locpath, "LC_ALL=" + latin1, "ORV_CHARSET=utf-8"}, shade_utf8, block_utf8},
        {{"LC_ALL=C.UTF-8", "ORV_CHARSET=cp437"}, shade_raw, block_raw},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& e : c.env) shown += e + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> env = {"ORV_CLOCK=virtual", "ORV_COM2=" + QUICK_MODEM};
        env.insert(env.end(), c.env.begin(), c.env.end());
        int out = open_or_die(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
        int err = open_or_die(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
        Orv orv;
        orv.start({"/p", "/b=115200"}, env, -1, out, err);
        close(out);
        close(err);
        ASSERT_TRUE(orv.wait(120000)) << "orv hung";
        EXPECT_EQ(orv.code(), 0) << slurp(dir / "err");
        std::string got = slurp(dir / "out");
        EXPECT_NE(got.find("  Transmitting Modem Code...\n  " + c.cells + std::string(50, '\b') + c.marks + "\n"),
                  std::string::npos)
            << got;
    }
}

// ------------------------------------------------------------------ signals

// Waits until the file holds `want`, or limit_ms passes.
bool wait_for_file_text(const std::string& path, const std::string& want, uint64_t limit_ms) {
    uint64_t end = now_ms() + limit_ms;
    while (slurp(path).find(want) == std::string::npos && now_ms() < end) pause_ms(10);
    return slurp(path).find(want) != std::string::npos;
}

// The operator's terminal and a serial device, both ptys held by the test,
// and their settings as the program finds them.
struct TerminalAndDevice {
    Pty terminal{HELD}, device{HELD};
    termios terminal_before{}, device_before{};

    bool ready() {
        return terminal.ok() && device.ok() && tcgetattr(terminal.slave, &terminal_before) == 0 &&
               tcgetattr(device.slave, &device_before) == 0;
    }

    // What a run ended by a signal has put back.
    void expect_put_back() const {
        termios terminal_after{}, device_after{};
        ASSERT_EQ(tcgetattr(terminal.slave, &terminal_after), 0);
        ASSERT_EQ(tcgetattr(device.slave, &device_after), 0);
        EXPECT_EQ(terminal_after.c_lflag, terminal_before.c_lflag) << "echo and line editing back";
        EXPECT_EQ(terminal_after.c_iflag, terminal_before.c_iflag);
        EXPECT_EQ(device_after.c_lflag, device_before.c_lflag);
        EXPECT_EQ(device_after.c_iflag, device_before.c_iflag);
        EXPECT_EQ(device_after.c_cflag, device_before.c_cflag);
        int exclusive = -1;
        ASSERT_EQ(ioctl(device.slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "others may open the device again";
    }
};

// Whatever signal ends the program short of SIGKILL, the serial device and
// the operator's terminal are put back as they were found (settings, echo,
// exclusive use, colours and cursor), and what it wrote to a redirected
// standard output is in the file. Here the program waits at its prompt, its terminal raw and a
// device on COM3 held and set up. (SIGXFSZ ends nothing: the program
// ignores it, so that a file past its size limit is only a failed write.)
TEST(HostProcess, EverySignalThatEndsTheProgramPutsEverythingBack) {
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                           SIGPROF, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        TerminalAndDevice lines;
        ASSERT_TRUE(lines.ready());
        Pty &terminal = lines.terminal, &device = lines.device;
        int out = open_or_die(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
        Orv orv;
        orv.start({},
                  {"ORV_CLOCK=real", "ORV_COM2=none", "ORV_COM3=" + device.path, "ORV_TRACE=" + dir / "trace.txt",
                   "ORV_REPORT=" + dir / "report.jsonl"},
                  terminal.slave, out, terminal.slave, true);
        close(out);
        ASSERT_TRUE(wait_for_file_text(dir / "out", "(Y/N) : ", 30000))
            << "prompt not in the file: " << slurp(dir / "out");
        termios during{};
        ASSERT_EQ(tcgetattr(device.slave, &during), 0);
        EXPECT_EQ(during.c_lflag & ICANON, 0u) << "the device is raw while the program runs";
        ASSERT_EQ(tcgetattr(terminal.slave, &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the terminal is raw while the program runs";
        std::string shown = terminal.drain();
        ASSERT_EQ(kill(orv.pid, sig), 0);
        ASSERT_TRUE(orv.wait(10000)) << "still running after the signal";
        EXPECT_EQ(orv.signal_number(), sig) << "it ends by the signal, as it would have without handlers";
        lines.expect_put_back();
        shown += terminal.drain();
        EXPECT_NE(shown.rfind("\x1b[0m\x1b[?25h"), std::string::npos) << "colours and cursor put back";
        // A signal from outside ends the run as its own end would, with the
        // signal's exit status in the trace and the report; after a fault
        // nothing more of the program runs.
        std::string report = slurp(dir / "report.jsonl"), trace = slurp(dir / "trace.txt");
        std::string report_end = report.substr(report.rfind('{'));
        std::string trace_end = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
        bool fault =
            sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
        if (fault) {
            EXPECT_EQ(report.find("\"event\":\"end\""), std::string::npos) << report;
            EXPECT_EQ(trace.find("end of run"), std::string::npos) << trace;
            continue;
        }
        std::string code = std::to_string(128 + sig);
        EXPECT_NE(report_end.find("\"event\":\"end\",\"t_ms\":"), std::string::npos) << report;
        EXPECT_NE(report_end.find("\"exit\":" + code + ","), std::string::npos) << report_end;
        EXPECT_NE(trace_end.find(" COM3 end of run: exit " + code + " (ended by SIG"), std::string::npos) << trace_end;
    }
}

// A signal in the middle of the download, the cursor hidden: the cursor is
// shown again along with the rest.
TEST(HostProcess, ASignalMidDownloadShowsTheCursorAgain) {
    TempDir dir;
    TerminalAndDevice lines;
    ASSERT_TRUE(lines.ready());
    Pty &terminal = lines.terminal, &device = lines.device;
    int out = open_or_die(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
    Orv orv;
    orv.start({"/p", "/b=115200"}, {"ORV_CLOCK=real", "ORV_COM2=modem", "ORV_COM3=" + device.path}, terminal.slave, out,
              terminal.slave, true);
    close(out);
    std::string got;
    ASSERT_TRUE(wait_for_text(terminal, got, "\x1b[?25l", 0, 30000)) << "the cursor was never hidden: " << got << "\n"
                                                                     << slurp(dir / "out");
    size_t hidden = got.find("\x1b[?25l");
    ASSERT_EQ(kill(orv.pid, SIGUSR1), 0);
    ASSERT_TRUE(orv.wait(10000)) << "still running after the signal";
    EXPECT_EQ(orv.signal_number(), SIGUSR1);
    got += terminal.drain();
    EXPECT_NE(got.find("\x1b[?25h", hidden), std::string::npos) << "the cursor is shown again";
    lines.expect_put_back();
    EXPECT_NE(slurp(dir / "out").find("  Looking for modem..."), std::string::npos) << slurp(dir / "out");
}

// Ctrl-C and Ctrl-\ at the operator's terminal while the download has the
// keyboard locked: the first gets one line saying the download cannot be
// stopped from the keyboard and how to end it (kill and the process
// number); the run goes on, and the keys after it get nothing more.
TEST(HostProcess, ABreakKeyAtTheLockedKeyboardIsAnsweredOnce) {
    for (const char* key : {"\x03", "\x1c"}) {
        SCOPED_TRACE(key[0] == 3 ? "Ctrl-C" : "Ctrl-\\");
        Pty terminal(HELD);
        ASSERT_TRUE(terminal.ok());
        Orv orv;
        orv.start({"/p", "/b=115200"}, {"ORV_CLOCK=real", "ORV_COM2=modem"}, terminal.slave, terminal.slave,
                  terminal.slave, true);
        std::string got;
        ASSERT_TRUE(wait_for_text(terminal, got, "Looking for modem...", 0, 30000)) << got;
        const std::string answer = "the download cannot be stopped from the keyboard until it ends; to end it now, "
                                   "run kill " +
                                   std::to_string(orv.pid) + " in another terminal";
        for (int i = 0; i < 3; ++i) ASSERT_EQ(write(terminal.master, key, 1), 1);
        EXPECT_TRUE(wait_for_text(terminal, got, answer, 0, 10000)) << got;
        // Time for a second answer, were there one.
        pause_ms(500);
        got += terminal.drain();
        EXPECT_EQ(got.find(answer, got.find(answer) + 1), std::string::npos) << "said more than once: " << got;
        EXPECT_FALSE(orv.poll()) << "the key ended the run";
        ASSERT_EQ(kill(orv.pid, SIGTERM), 0);
        ASSERT_TRUE(orv.wait(10000));
        EXPECT_EQ(orv.signal_number(), SIGTERM);
    }
}

// ---------------------------------------------------------------- end of run

// The program refuses the modem with one byte and ends at once, the byte
// still in the UART's holding register: as on a real PC, the UART shifts it
// out after the program has ended, and the line carries it. (The seed
// moves the transmitter's first bit-clock edge; with these it comes after
// the program's end.)
TEST(HostProcess, TheLastByteGoesOutAfterTheProgramEnds) {
    TempDir dir;
    for (const char* seed : {"2", "3", "4"}) {
        SCOPED_TRACE(std::string("ORV_SEED=") + seed);
        int out = open_or_die("/dev/null", O_WRONLY);
        int err = open_or_die(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
        int in = open_or_die("/dev/null", O_RDONLY);
        Orv orv;
        orv.start({"/p", "/b=9600"},
                  {"ORV_CLOCK=virtual", std::string("ORV_SEED=") + seed, "ORV_COM2=modem:platform=99",
                   "ORV_TRACE=" + dir / "trace"},
                  in, out, err);
        close(in);
        close(out);
        close(err);
        ASSERT_TRUE(orv.wait(60000));
        EXPECT_EQ(orv.code(), 16) << slurp(dir / "err");
        const std::string trace = slurp(dir / "trace");
        // The identity's last byte, then the refusal (0x00) after it.
        const size_t identity = trace.rfind(" COM2 R 0x01 9600\n");
        ASSERT_NE(identity, std::string::npos) << trace;
        EXPECT_NE(trace.find(" COM2 T 0x00 9600\n", identity), std::string::npos) << trace.substr(identity);
    }
}

// ------------------------------------------------------------------ settings

// Watches a device for opens by anyone.
struct OpenWatch {
    int fd = -1;
    explicit OpenWatch(const std::string& path) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && inotify_add_watch(fd, path.c_str(), IN_OPEN) < 0) {
            close(fd);
            fd = -1;
        }
    }
    bool opened() {
        char buf[4096];
        return read(fd, buf, sizeof buf) > 0;
    }
    ~OpenWatch() {
        if (fd >= 0) close(fd);
    }
};

// A bad setting anywhere is found before any line is opened: the devices
// that other settings name are not even opened, the trace goes nowhere but
// a regular file or /dev/null, and the program ends with 78 without running.
TEST(HostProcess, ABadSettingIsRefusedBeforeAnythingIsTouched) {
    TempDir dir;
    Pty device(HELD), other_tty(HELD);
    ASSERT_FALSE(device.path.empty());
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "directory").c_str(), 0755), 0);
    std::ofstream(dir / "plain") << "not a device";
    struct Case {
        std::string name;
        std::string value;
        std::string message;
    } cases[] = {
        {"ORV_COM3", "bogus", "ORV_COM3=bogus: unknown line"},
        {"ORV_COM3", "modem:bogus=1", "ORV_COM3=modem:bogus=1: "},
        {"ORV_COM3", "tcp:nowhere", "tcp:nowhere: not a TCP address"},
        {"ORV_COM3", dir / "ttyNONE", dir / "ttyNONE: no such device"},
        {"ORV_COM3", dir / "plain", dir / "plain: not a serial device"},
        {"ORV_TRACE", dir / "fifo", "ORV_TRACE=" + dir / "fifo" + ": "},
        {"ORV_TRACE", dir / "directory", "ORV_TRACE=" + dir / "directory" + ": "},
        {"ORV_TRACE", other_tty.path, "ORV_TRACE=" + other_tty.path + ": "},
        {"ORV_TRACE", device.path, "ORV_TRACE=" + device.path + ": "},
        {"ORV_SEED", "x", "ORV_SEED=x is not allowed"},
        {"ORV_CHARSET", "latin1", "ORV_CHARSET=latin1 is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        OpenWatch watch(device.path);
        ASSERT_GE(watch.fd, 0);
        int out = open_or_die(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
        int err = open_or_die(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
        int in = open_or_die("/dev/null", O_RDONLY);
        Orv orv;
        orv.start({"/p"}, {"ORV_CLOCK=real", "ORV_COM2=" + device.path, c.name + "=" + c.value}, in, out, err);
        close(in);
        close(out);
        close(err);
        ASSERT_TRUE(orv.wait(10000)) << "orv hung";
        EXPECT_EQ(orv.code(), 78) << slurp(dir / "err");
        EXPECT_NE(slurp(dir / "err").find(c.message), std::string::npos) << slurp(dir / "err");
        EXPECT_EQ(slurp(dir / "out"), "") << "the program ran";
        EXPECT_FALSE(watch.opened()) << "COM2's device was opened";
        EXPECT_EQ(other_tty.drain(), "") << "something was written to a terminal";
        EXPECT_EQ(device.drain(), "") << "something was written to the device";
    }
}

// The trace may go to /dev/null; a trace that cannot be written (/dev/full,
// or a file that may grow no further, as on a full disk) is said once on
// standard error, and the run goes on to its own end.
TEST(HostProcess, ATraceThatCannotBeWrittenIsReportedOnce) {
    TempDir dir;
    struct Case {
        std::string trace;
        rlim_t file_limit;
        int reports;
        const char* reason;
    } cases[] = {
        {"/dev/null", 0, 0, ""},
        {"/dev/full", 0, 1, "No space left on device"},
        {dir / "trace", 100000, 1, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        int out = open_or_die("/dev/null", O_WRONLY);
        int err = open_or_die(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
        int in = open_or_die("/dev/null", O_RDONLY);
        Orv orv;
        orv.start({"/p", "/q", "/b=115200"}, {"ORV_CLOCK=virtual", "ORV_COM2=" + QUICK_MODEM, "ORV_TRACE=" + c.trace},
                  in, out, err, false, c.file_limit);
        close(in);
        close(out);
        close(err);
        ASSERT_TRUE(orv.wait(120000));
        std::string errors = slurp(dir / "err");
        EXPECT_EQ(orv.code(), 0) << errors;
        size_t reports = 0;
        for (size_t at = errors.find(c.trace); at != std::string::npos; at = errors.find(c.trace, at + 1)) ++reports;
        EXPECT_EQ(reports, (size_t)c.reports) << errors;
        if (c.reports) {
            EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        }
    }
}

} // namespace
