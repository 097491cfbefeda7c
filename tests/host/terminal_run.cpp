// The orv program on a pseudo-terminal: raw keys while it runs, and the
// terminal put back when the run ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/pty.h"
#include "tests/support/test_process.h"

namespace {

// Reads from the pty master until `want` has been seen or the program ends.
bool read_until(int master, std::string& got, const std::string& want) {
    char buf[1024];
    for (int idle = 0; idle < 200;) { // 200 quiet spells of 50 ms: the program is stuck
        if (got.find(want) != std::string::npos) return true;
        pollfd p{master, POLLIN, 0};
        int n = poll(&p, 1, 50);
        if (n <= 0) {
            ++idle;
            continue;
        }
        ssize_t r = read(master, buf, sizeof buf);
        if (r <= 0) return got.find(want) != std::string::npos;
        got.append(buf, (size_t)r);
    }
    return false;
}

// The operator answers the prompt: the terminal is raw while the program
// runs (a Ctrl-C is a key, not a signal), and is put back when it ends.
// (Ended by a signal: tests/host/host_process.cpp, every signal.)
TEST(TerminalRun, TerminalPutBackWhenTheRunEnds) {
    testpty::Pty pty({.hold_slave = true});
    ASSERT_TRUE(pty.ok());
    const int master = pty.master, slave = pty.slave;
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    testproc::Process orv;
    testproc::StartOptions o;
    o.in = o.out = o.err = slave;
    o.own_terminal = true;
    ASSERT_TRUE(testproc::start(orv, {ORV_BINARY}, {"ORV_CLOCK=real", "ORV_COM2=none"}, o));
    std::string got;
    ASSERT_TRUE(read_until(master, got, "(Y/N) : ")) << got;
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while it runs";
    // A Ctrl-C is a key at the prompt, not a signal; then the answer.
    ASSERT_EQ(write(master, "\x03n", 2), 2);
    read_until(master, got, "\x1b[?25h");
    ASSERT_TRUE(orv.wait(30000)) << "still running after it was answered";
    ASSERT_TRUE(WIFEXITED(orv.status)) << orv.status;
    EXPECT_EQ(WEXITSTATUS(orv.status), 1);
    EXPECT_NE(got.find("N\r\n"), std::string::npos) << "the answer is echoed";
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_NE(got.rfind("\x1b[0m\x1b[?25h"), std::string::npos) << "colours and cursor put back";
}

} // namespace
