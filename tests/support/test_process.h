// What the tests that start the programs as processes share: the monotonic
// clock, sleeping, reading a file whole, a scratch directory.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>

namespace testproc {

inline uint64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

// The whole pause, even when a signal for the test's own children comes.
inline void pause_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A directory of its own under /tmp, removed with everything in it unless
// the environment variable keep_variable is set (to look at after a failure).
struct TempDir {
    std::string path;
    std::string keep_variable;
    TempDir(const std::string& prefix, std::string keep = "")
        : keep_variable(std::move(keep)) {
        std::string t = "/tmp/" + prefix + "-XXXXXX";
        path = mkdtemp(t.data()) ? t : "";
    }
    ~TempDir() {
        if (path.empty()) return;
        if (!keep_variable.empty() && std::getenv(keep_variable.c_str())) return;
        std::system(("rm -rf '" + path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

} // namespace testproc
