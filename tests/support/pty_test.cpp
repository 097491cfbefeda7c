// The pty fixture itself: what its options give the far end, and that no
// program the test starts holds either side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "tests/support/pty.h"

namespace {

// What one side of the pair sees of what the other writes.
struct Seen {
    std::string at_master; // after the slave's side wrote "a\n"
    std::string echoed;    // at the master, after the master wrote "x\n"
};

Seen write_both_ways(testpty::Pty& pty) {
    Seen seen;
    int s = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(s, 0);
    EXPECT_EQ(::write(s, "a\n", 2), 2);
    seen.at_master = pty.drain(200);
    EXPECT_EQ(::write(pty.master, "x\n", 2), 2);
    seen.echoed = pty.drain(200);
    char b[8];
    EXPECT_EQ(::read(s, b, sizeof b), 2) << "the slave's side got the master's bytes";
    ::close(s);
    return seen;
}

TEST(PtyFixture, RawCarriesBytesAsTheyAreCookedDoesNot) {
    const struct {
        const char* what;
        testpty::PtyOptions options;
        const char* at_master;
        const char* echoed;
    } rows[] = {
        {"cooked", {}, "a\r\n", "x\r\n"},
        {"raw", {.raw = true}, "a\n", ""},
        {"raw, non-blocking", {.nonblocking = true, .raw = true}, "a\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testpty::Pty pty(row.options);
        ASSERT_TRUE(pty.ok());
        Seen seen = write_both_ways(pty);
        EXPECT_EQ(seen.at_master, row.at_master);
        EXPECT_EQ(seen.echoed, row.echoed);
        EXPECT_EQ((fcntl(pty.master, F_GETFL) & O_NONBLOCK) != 0, row.options.nonblocking);
    }
}

// A program that held the master would keep the line up after the test let
// go of it; one that held the slave would keep a device open that the test
// expects to be free.
TEST(PtyFixture, NeitherSideIsInheritedByAProgram) {
    testpty::Pty pty({.hold_slave = true});
    ASSERT_TRUE(pty.ok());
    ASSERT_GE(pty.slave, 0);
    for (int fd : {pty.master, pty.slave}) {
        // The shell looks at its own descriptors: /proc/self is the shell.
        const std::string look = "test ! -e /proc/self/fd/" + std::to_string(fd);
        EXPECT_EQ(std::system(look.c_str()), 0) << "fd " << fd << " reached the shell";
    }
}

} // namespace
