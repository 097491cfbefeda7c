// The program among hostile surroundings: a remote serial port's server
// that floods requests and reads nothing, a shell that starts it without a
// standard descriptor or under a file-size limit, a COM port set to the
// terminal it runs on. Every process is started here and ended within a
// bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "tests/host/line_fixtures.h"
#include "tests/support/pty.h"
#include "tests/support/two_programs.h"

namespace {

using namespace e2e;

const std::string FAULT_SERVER = ORV_FAULT_SERVER;

// What COM2 leads to.
enum class FarEnd {
    MODEM,           // the built-in stand-in
    PTY,             // a pty whose master the test holds; nothing answers there
    OWN_TERMINAL,    // the pty the program runs on (its controlling terminal when it is input)
    DEV_TTY,         // /dev/tty, the pty being the controlling terminal and standard input
    FLOODING_SERVER, // the fault server's flood; the program waits at its prompt
};

struct Row {
    const char* fault;
    FarEnd far_end;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int closed_fd = -1;   // a standard descriptor the program starts without (-1: none)
    int terminal_fd = -1; // OWN_TERMINAL: the standard descriptor that is the terminal
    rlim_t file_size = 0; // ulimit -f, in bytes (0: none)
    int exit_code;
    std::string error = "";      // on standard error
    std::string never_seen = ""; // never on the far end's line, nor in the trace
    std::string line_has = "";   // PTY: on the far end's line
};

// Peak memory of the program on a remote port that does nothing wrong, at
// its prompt until its input ends; 0 if it could not be had.
long quiet_peak_kb(const TempDir& dir) {
    Proc server, orv;
    start(server, {"/usr/bin/env", "python3", FAULT_SERVER, "idle"}, {}, dir.path, "quiet-server");
    std::string port = where_modem_is(server);
    if (port.empty()) return 0;
    start(orv, {ORV, "/b=115200"}, {"ORV_CLOCK=real", "ORV_COM2=rfc2217:127.0.0.1:" + port}, dir.path, "quiet");
    if (!orv.wait(20000) || orv.code() != 1) return 0;
    server.wait(10000);
    return orv.usage.ru_maxrss;
}

// Each fault ends the run as it should, within its bound: a flooding server
// is a lost line and the program's memory stays where it is without one; a
// closed standard descriptor is taken by nothing the program opens; a trace
// past the file-size limit stops as on a full disk and the download goes
// on; the program's own terminal is refused as a COM port before anything
// is touched. The flood is harsher than any real server, on purpose; the
// silent pty is harsher than a modem, which would answer.
TEST(HostFault, EachFaultEndsTheRunAsItShould) {
    const std::string trace_full = "orv: line trace trace.txt: cannot write: File too large; the trace stops here";
    const Row rows[] = {
        {.fault = "a server that floods requests and reads nothing",
         .far_end = FarEnd::FLOODING_SERVER,
         .args = {"/b=115200"},
         .env = {"ORV_CLOCK=real"},
         .exit_code = 74,
         .error = " lost: the other end has taken nothing for 5 s, "},
        {.fault = "standard error closed, the line's device opened next",
         .far_end = FarEnd::PTY,
         .args = {"/p", "/b=115200"},
         .env = {"ORV_CLOCK=real"},
         .closed_fd = 2,
         .exit_code = 15,
         .never_seen = "\x1b[",
         .line_has = "\x1bHVN-DLOAD"},
        // The keys would be read from the line: the prompt waits for ever.
        {.fault = "standard input closed, the line's device opened next",
         .far_end = FarEnd::PTY,
         .args = {"/b=115200"},
         .env = {"ORV_CLOCK=real"},
         .closed_fd = 0,
         .exit_code = 1},
        {.fault = "standard output closed, the trace opened next",
         .far_end = FarEnd::MODEM,
         .args = {"/p", "/q", "/b=115200"},
         .env = {"ORV_CLOCK=virtual", "ORV_TRACE=trace.txt"},
         .closed_fd = 1,
         .exit_code = 0,
         .never_seen = "Looking for modem"},
        {.fault = "a trace past the file-size limit",
         .far_end = FarEnd::MODEM,
         .args = {"/p", "/q", "/b=115200"},
         .env = {"ORV_CLOCK=virtual", "ORV_TRACE=trace.txt"},
         .file_size = 200 * 512,
         .exit_code = 0,
         .error = trace_full},
        {.fault = "COM2 the terminal that is standard input",
         .far_end = FarEnd::OWN_TERMINAL,
         .args = {"/b=115200"},
         .env = {"ORV_CLOCK=real"},
         .terminal_fd = 0,
         .exit_code = 78,
         .error = ": is this program's own terminal"},
        {.fault = "COM2 the terminal that is standard output",
         .far_end = FarEnd::OWN_TERMINAL,
         .args = {"/b=115200"},
         .env = {"ORV_CLOCK=real"},
         .terminal_fd = 1,
         .exit_code = 78,
         .error = ": is this program's own terminal"},
        {.fault = "COM2 /dev/tty",
         .far_end = FarEnd::DEV_TTY,
         .args = {"/b=115200"},
         .env = {"ORV_CLOCK=real"},
         .terminal_fd = 0,
         .exit_code = 78,
         .error = "ORV_COM2=/dev/tty: /dev/tty: is this program's own terminal"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        long quiet_kb = 0;
        if (row.far_end == FarEnd::FLOODING_SERVER) {
            quiet_kb = quiet_peak_kb(dir);
            ASSERT_GT(quiet_kb, 0) << "no quiet run to measure against";
        }

        testpty::Pty pty({.nonblocking = true});
        Proc server;
        int keys[2] = {-1, -1}; // input held open and silent: the program waits at its prompt
        std::vector<std::string> env = row.env;
        testproc::StartOptions o;
        o.dir = dir.path;
        o.out_path = dir / "orv.out";
        o.err_path = dir / "orv.err";
        o.file_size = row.file_size;
        switch (row.far_end) {
        case FarEnd::MODEM: env.push_back("ORV_COM2=modem:" + QUICK); break;
        case FarEnd::PTY:
            ASSERT_FALSE(pty.path.empty());
            env.push_back("ORV_COM2=" + pty.path);
            break;
        case FarEnd::OWN_TERMINAL:
        case FarEnd::DEV_TTY: {
            ASSERT_FALSE(pty.path.empty());
            env.push_back("ORV_COM2=" + (row.far_end == FarEnd::DEV_TTY ? std::string("/dev/tty") : pty.path));
            int terminal = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(terminal, 0);
            if (row.terminal_fd == 0) {
                o.in = terminal;
                o.own_terminal = true;
            } else {
                o.out = terminal;
            }
            break;
        }
        case FarEnd::FLOODING_SERVER: {
            start(server, {"/usr/bin/env", "python3", FAULT_SERVER, "flood"}, {}, dir.path, "server");
            std::string port = where_modem_is(server);
            ASSERT_FALSE(port.empty()) << server.stderr_text();
            env.push_back("ORV_COM2=rfc2217:127.0.0.1:" + port);
            ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
            o.in = keys[0];
            // A program that keeps every answer ends here instead of taking the machine's memory.
            if (ADDRESS_SPACE_LIMIT_USABLE) o.address_space = rlim_t(1) << 30;
            break;
        }
        }
        if (row.closed_fd >= 0) o.closed_standard[row.closed_fd] = true;
        termios terminal_before = pty.settings();

        Proc orv;
        std::vector<std::string> argv = {ORV};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        ASSERT_TRUE(testproc::start(orv, argv, env, o));
        if (o.in >= 0) ::close(o.in);
        if (o.out >= 0) ::close(o.out);
        // Read as it comes: the far end of a line keeps up with it.
        std::string line;
        uint64_t end = now_ms() + 30000;
        while (!orv.poll() && now_ms() < end) {
            line += pty.drain();
            pause_ms(20);
        }
        line += pty.drain();
        EXPECT_TRUE(orv.wait(0)) << "still running after 30 s";
        if (keys[1] >= 0) ::close(keys[1]);
        std::string out = slurp(dir / "orv.out"), err = slurp(dir / "orv.err");

        EXPECT_EQ(orv.code(), row.exit_code) << out << err;
        if (!row.error.empty()) {
            EXPECT_NE(err.find(row.error), std::string::npos) << err;
        }
        if (!row.never_seen.empty()) {
            EXPECT_EQ(line.find(row.never_seen), std::string::npos) << "on the line: " << line;
            EXPECT_EQ(slurp(dir / "trace.txt").find(row.never_seen), std::string::npos) << "in the trace";
        }
        switch (row.far_end) {
        case FarEnd::MODEM:
            if (row.closed_fd != 1) {
                EXPECT_NE(out.find("  Modem reports successful download!"), std::string::npos) << out;
            }
            break;
        case FarEnd::PTY: EXPECT_NE(line.find(row.line_has), std::string::npos) << "not on the line: " << line; break;
        case FarEnd::OWN_TERMINAL:
        case FarEnd::DEV_TTY:
            EXPECT_TRUE(linetest::same_settings(terminal_before, pty.settings())) << "the terminal was touched";
            EXPECT_EQ(out, "") << "the program ran";
            EXPECT_EQ(line, "") << "the program ran";
            break;
        case FarEnd::FLOODING_SERVER:
            ASSERT_TRUE(server.wait(10000)) << "the server was never let go: " << server.stdout_text();
            EXPECT_NE(server.stdout_text().find("closed by the client"), std::string::npos) << server.stdout_text();
            ::testing::Test::RecordProperty("peak_kb_flooded", std::to_string(orv.usage.ru_maxrss));
            ::testing::Test::RecordProperty("peak_kb_quiet", std::to_string(quiet_kb));
            // Allocator noise, nothing more: the answers wait in a small fixed room.
            EXPECT_LE(orv.usage.ru_maxrss, quiet_kb + 8 * 1024)
                << "peak " << orv.usage.ru_maxrss << " KB under the flood, " << quiet_kb << " KB without";
            break;
        }
    }
}

} // namespace
