// The runner every process test starts its programs with: a child starts
// as a shell would start it, whatever the test itself blocks, ignores or
// holds open, and the environment it is given replaces the test's own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/support/test_process.h"

namespace {

// A field of /proc/PID/status, e.g. "SigBlk".
std::string status_field(const std::string& status, const std::string& name) {
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "";
}

TEST(TestProcess, AChildStartsWithDefaultSignalsAnEmptyMaskAndNoFdsPastTwo) {
    testproc::TempDir dir("orv-runner");
    ASSERT_FALSE(dir.path.empty());
    // What a test runner might have done to the test's own process.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    struct sigaction ignore {
    }, old_usr2{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &old_usr2), 0);
    int open_fd = open("/dev/null", O_RDONLY); // inheritable

    testproc::Process cat, probe;
    testproc::StartOptions o;
    o.out_path = dir / "status";
    bool started = testproc::start(cat, {"/bin/cat", "/proc/self/status"}, {}, o);
    bool probed = testproc::start(probe, {"/usr/bin/test", "-e", "/proc/self/fd/" + std::to_string(open_fd)}, {});

    close(open_fd);
    sigaction(SIGUSR2, &old_usr2, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(probed);
    ASSERT_GE(open_fd, 3);
    ASSERT_TRUE(cat.wait(10000));
    ASSERT_TRUE(probe.wait(10000));
    EXPECT_EQ(cat.code(), 0);
    std::string status = testproc::slurp(dir / "status");
    EXPECT_EQ(status_field(status, "SigBlk"), "0000000000000000") << status;
    EXPECT_EQ(status_field(status, "SigIgn"), "0000000000000000") << status;
    EXPECT_EQ(probe.code(), 1) << "fd " << open_fd << " is open in the child";
}

TEST(TestProcess, TheEnvironmentGivenReplacesTheTestsOwn) {
    testproc::TempDir dir("orv-runner");
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(setenv("ORV_RUNNER_PROBE", "test", 1), 0);
    testproc::Process env;
    testproc::StartOptions o;
    o.out_path = dir / "env";
    ASSERT_TRUE(testproc::start(env, {"/usr/bin/env"}, {"ORV_RUNNER_PROBE=child", "ORV_RUNNER_ADDED=1"}, o));
    unsetenv("ORV_RUNNER_PROBE");
    ASSERT_TRUE(env.wait(10000));
    EXPECT_EQ(env.code(), 0);
    // Appended, not "\n" + ...: g++ 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string text = "\n";
    text += testproc::slurp(dir / "env");
    EXPECT_NE(text.find("\nORV_RUNNER_PROBE=child\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nORV_RUNNER_PROBE=test\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nORV_RUNNER_ADDED=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPATH="), std::string::npos) << "the rest of the environment goes along";
}

// A program still running at the bound is killed, even a stopped one, and
// the wait says so.
TEST(TestProcess, AWaitPastItsBoundKillsTheProgram) {
    testproc::Process sleeper;
    ASSERT_TRUE(testproc::start(sleeper, {"/bin/sleep", "60"}, {}));
    ASSERT_EQ(kill(sleeper.pid, SIGSTOP), 0);
    EXPECT_FALSE(sleeper.wait(100));
    EXPECT_TRUE(sleeper.done);
    EXPECT_EQ(sleeper.signal_number(), SIGKILL);
    EXPECT_EQ(sleeper.code(), 128 + SIGKILL);
}

} // namespace
