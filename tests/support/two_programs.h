// What the tests of two programs in real time share: the programs and
// image files, processes started and ended within a bound, temporary
// directories, reading a trace as a story.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include "tests/support/regex.h"
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "tests/support/fixture_file.h"
#include "tests/support/test_process.h"

namespace e2e {

inline const std::string ORV = ORV_PROGRAM;
inline const std::string MODEM = ORV_MODEM_PROGRAM;
inline const std::string LOADER_IMAGE = ORV_LOADER_IMAGE;
inline const std::string CODE_IMAGE = ORV_CODE_IMAGE;

// Quick stand-in: no flash write time, short erase, calculation and restart.
inline const std::string QUICK = orvtest::QUICK_STANDIN;

using testproc::now_ms;
using testproc::pause_ms;
using testproc::slurp;

struct TempDir : testproc::TempDir {
    TempDir() : testproc::TempDir("two-programs", "TWO_PROGRAMS_KEEP") {}
};

// A started program whose standard output and error go to files.
struct Proc : testproc::Process {
    std::string out, err; // files
    std::string stdout_text() const { return slurp(out); }
    std::string stderr_text() const { return slurp(err); }
};

// AddressSanitizer reserves terabytes of address space for its shadow as a
// program starts: a program built with it cannot start under a limit on
// its address space, so such a build runs without one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SPACE_LIMIT_USABLE = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SPACE_LIMIT_USABLE = false;
#else
constexpr bool ADDRESS_SPACE_LIMIT_USABLE = true;
#endif
#else
constexpr bool ADDRESS_SPACE_LIMIT_USABLE = true;
#endif

// Starts argv in dir with extra environment entries, stdin from /dev/null
// or from stdin_fd, standard output and error to name.out and name.err
// there. A memory_limit (bytes of address space) makes a program that grows
// without bound fail instead of taking the machine with it; a file_limit
// (bytes) is the most a file it writes may grow to, as ulimit -f sets it.
inline void start(Proc& p, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& dir, const std::string& name, int stdin_fd = -1, rlim_t memory_limit = 0,
                  rlim_t file_limit = 0) {
    p.out = dir + "/" + name + ".out";
    p.err = dir + "/" + name + ".err";
    testproc::StartOptions o;
    o.dir = dir;
    o.in = stdin_fd;
    o.out_path = p.out;
    o.err_path = p.err;
    if (ADDRESS_SPACE_LIMIT_USABLE) o.address_space = memory_limit;
    o.file_size = file_limit;
    EXPECT_TRUE(testproc::start(p, argv, env, o)) << argv[0] << " not started";
}

// The stand-in's first line: where the downloader goes.
inline std::string where_modem_is(Proc& m) {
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

// The first line of the trace that matches, its index in lines; -1 if none.
inline long find_line(const std::vector<std::string>& lines, const std::string& pattern, long from = 0) {
    std::regex re(pattern);
    for (size_t i = (size_t)from; i < lines.size(); ++i)
        if (std::regex_search(lines[i], re)) return (long)i;
    return -1;
}

using testproc::lines_of;

// Each pattern found after the one before it: the story in its order.
inline void expect_story(const std::vector<std::string>& lines, const std::vector<std::string>& story) {
    long at = 0;
    for (const std::string& p : story) {
        long i = find_line(lines, p, at);
        EXPECT_GE(i, 0) << "not in the trace after line " << at << ": " << p;
        if (i < 0) return;
        at = i + 1;
    }
}

} // namespace e2e
