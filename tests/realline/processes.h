// What the tests of two programs in real time share: the programs and
// image files, processes started and ended within a bound, temporary
// directories, reading a trace as a story.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include "tests/support/regex.h"
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_process.h"

namespace e2e {

inline const std::string ORV = ORV_PROGRAM;
inline const std::string MODEM = ORV_MODEM_PROGRAM;
inline const std::string LOADER_IMAGE = ORV_LOADER_IMAGE;
inline const std::string CODE_IMAGE = ORV_CODE_IMAGE;

// Quick stand-in: no flash write time, short erase, calculation and restart.
inline const std::string QUICK = "flash-write-us-per-byte=0,erase-ms=100,calc-ms=50,restart-ms=300";

using testproc::now_ms;
using testproc::pause_ms;
using testproc::slurp;

struct TempDir : testproc::TempDir {
    TempDir() : testproc::TempDir("realline-e2e", "REALLINE_KEEP") {}
};

struct Proc {
    pid_t pid = -1;
    int status = 0;
    bool done = false;
    std::string out, err;   // files
    rusage usage{};         // the process's own, once it has ended

    // Exit code, or 128 + signal, or -1 while it runs.
    int code() const {
        if (!done) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }
    bool poll() {
        if (done || pid < 0) return done;
        if (wait4(pid, &status, WNOHANG, &usage) == pid) done = true;
        return done;
    }
    // Waits up to limit_ms; a process still running then is killed.
    bool wait(uint64_t limit_ms) {
        uint64_t end = now_ms() + limit_ms;
        while (!poll() && now_ms() < end) pause_ms(20);
        if (done) return true;
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        done = true;
        return false;
    }
    ~Proc() {
        if (pid > 0 && !done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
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
// or from stdin_fd. A memory_limit (bytes of address space) makes a program
// that grows without bound fail instead of taking the machine with it.
inline void start(Proc& p, const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& dir, const std::string& name, int stdin_fd = -1, rlim_t memory_limit = 0) {
    p.out = dir + "/" + name + ".out";
    p.err = dir + "/" + name + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (memory_limit && ADDRESS_SPACE_LIMIT_USABLE) {
            rlimit r{memory_limit, memory_limit};
            setrlimit(RLIMIT_AS, &r);
        }
        int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
        int o = open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    p.pid = pid;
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

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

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
