// The results files the gang writes at its end.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>

#include "gang/results_file.h"
#include "tests/support/test_process.h"

namespace {

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    closedir(d);
    return names;
}

} // namespace

// A file system that fills while the text goes out: the file named keeps
// the last gang's results, the new file beside it is gone, and the reason is
// the system's own (not a short write said as an I/O error).
TEST(ResultsFile, AWriteThatRunsOutOfRoomLeavesTheLastResultsAndSaysWhy) {
    testproc::TempDir dir("gang-results-full");
    const std::string small = dir / "small";
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    if (!testproc::mount_small(small)) GTEST_SKIP() << "no file system of a fixed size can be mounted here";
    const std::string results = small + "/line-3.json";
    FILE* f = std::fopen(results.c_str(), "w");
    const bool filled =
        f && std::fputs("the last gang's results\n", f) >= 0 && std::fclose(f) == 0 && testproc::fill_up(small);
    if (!filled) testproc::unmount(small);
    ASSERT_TRUE(filled);
    std::string error;
    const bool written = gang::write_results_file(results, std::string(64 * 1024, 'r'), error);
    const std::string kept = testproc::slurp(results);
    const std::set<std::string> left = names_in(small);
    testproc::unmount(small);

    EXPECT_FALSE(written);
    EXPECT_EQ(error, results + ": the write failed: " + std::strerror(ENOSPC));
    EXPECT_EQ(kept, "the last gang's results\n");
    EXPECT_EQ(left, (std::set<std::string>{"filler", "line-3.json"})) << "the new file was left beside it";
}
