// The follower the real-time tests read the program's trace with while it
// is written: a line is handed over whole and once, however the writes that
// make it up are split, and a file that is not there yet is no end.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/test_process.h"
#include "tests/support/trace_follower.h"

namespace {

TEST(TraceFollower, HandsOverEachCompleteLineOnceAsTheFileGrows) {
    testproc::TempDir dir("orv-follower");
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir / "trace.txt";
    testtrace::TraceFollower follow(path);
    std::string line = "untouched";
    EXPECT_FALSE(follow.next(line)) << "no file yet";

    std::ofstream out(path, std::ios::binary);
    out << "first\nsec" << std::flush;
    ASSERT_TRUE(follow.next(line));
    EXPECT_EQ(line, "first");
    EXPECT_FALSE(follow.next(line)) << "half a line is held back";

    out << "ond\n\nthird\n" << std::flush;
    const char* const want[] = {"second", "", "third"};
    for (const char* w : want) {
        ASSERT_TRUE(follow.next(line)) << w;
        EXPECT_EQ(line, w);
    }
    EXPECT_FALSE(follow.next(line)) << "every line once";

    out << "fourth\n" << std::flush;
    ASSERT_TRUE(follow.next(line)) << "it follows the file past a pause";
    EXPECT_EQ(line, "fourth");
}

} // namespace
