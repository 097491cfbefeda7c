// What the tests that start the programs as processes share: the monotonic
// clock, sleeping, reading a file whole, a small file system to fill, a
// scratch directory, and starting, waiting for and ending a process.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testproc {

inline uint64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

// The whole pause, even when a signal for the test's own children comes.
inline void pause_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text's lines, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// A file system of 16 KiB on the empty directory path, to show what a full
// disk does; false where none can be mounted here (no root). unmount takes
// it away again.
inline bool mount_small(const std::string& path) {
    return std::system(("mount -t tmpfs -o size=16k tmpfs '" + path + "' 2>/dev/null").c_str()) == 0;
}
inline void unmount(const std::string& path) { (void)!std::system(("umount '" + path + "'").c_str()); }

// Fills the file system of dir with one file, dir/filler, until it takes no
// more; false when the file cannot be made.
inline bool fill_up(const std::string& dir) {
    FILE* f = std::fopen((dir + "/filler").c_str(), "w");
    if (!f) return false;
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
    std::fclose(f);
    return true;
}

// A directory of its own under /tmp, removed with everything in it unless
// the environment variable keep_variable is set (to look at after a failure).
struct TempDir {
    std::string path;
    std::string keep_variable;
    TempDir(const std::string& prefix, std::string keep = "") : keep_variable(std::move(keep)) {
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

// One started program. Whatever the test found, it is not left behind:
// the destructor kills it (SIGKILL ends a stopped one too) and reaps it.
struct Process {
    pid_t pid = -1;
    int status = 0;
    bool done = false;
    rusage usage{}; // the process's own, once it has ended

    // Exit code, or 128 + signal, or -1 while it runs.
    int code() const {
        if (!done) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }
    // The signal that ended it; 0 if it exited or still runs.
    int signal_number() const { return done && WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
    bool poll() {
        if (done || pid <= 0) return done;
        if (wait4(pid, &status, WNOHANG, &usage) == pid) done = true;
        return done;
    }
    // Waits up to limit_ms; a process still running then is killed, and
    // the answer is false.
    bool wait(uint64_t limit_ms) {
        if (pid <= 0) return false;
        uint64_t end = now_ms() + limit_ms;
        while (!poll() && now_ms() < end) pause_ms(10);
        if (done) return true;
        end_now();
        return false;
    }
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid > 0 && !done) end_now();
    }

private:
    void end_now() {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        done = true;
    }
};

// How a process starts. Each standard stream is the fd given, else the
// file named (stdin read, the others created afresh), else /dev/null.
struct StartOptions {
    int in = -1, out = -1, err = -1;
    std::string in_path, out_path, err_path;
    std::string dir;           // where it runs; empty: here
    bool own_terminal = false; // a session of its own, standard input its controlling terminal
    bool own_group = false;    // a process group of its own
    rlim_t address_space = 0;  // the most address space it may take (0: no limit)
    // The most a file it writes may grow to (0: no limit), as a shell's
    // ulimit -f sets it: a write past it raises SIGXFSZ, which ends a program
    // that does not ignore it, and fails with EFBIG in one that does.
    rlim_t file_size = 0;
    // The user and group it runs as, with no supplementary groups (-1: the
    // test's own). Only a test run as root can give another.
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    // Standard descriptors it starts without, as a shell's <&-, >&- and 2>&-
    // leave them (0, 1, 2).
    bool closed_standard[3] = {};
};

namespace detail {

inline int stream_fd(int fd, const std::string& path, int flags) {
    if (fd >= 0) return fd;
    return open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
}

} // namespace detail

// Starts argv[0] (a path) with argv, the test's environment with the
// entries of env ("NAME=value") added or replacing. Whatever the test
// runner ignores, blocks or holds open, the program starts as a shell would
// start it: default signal dispositions, an empty signal mask, nothing open
// past standard error, no core file. False if it could not be started.
inline bool start(Process& p, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const StartOptions& o = {}) {
    if (argv.empty()) return false;
    // Everything the child needs is made here: after fork in a test with
    // threads, the child may call only what is safe in a signal handler.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& kv : env)
            if (kv.substr(0, kv.find('=')) == name) replaced = true;
        if (!replaced) environment.push_back(entry);
    }
    for (const std::string& kv : env) environment.push_back(kv);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& kv : environment) envp.push_back(const_cast<char*>(kv.c_str()));
    envp.push_back(nullptr);
    const int in_flags = O_RDONLY, out_flags = O_WRONLY | O_CREAT | O_TRUNC;

    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (o.own_terminal) setsid();
        if (o.own_group) setpgid(0, 0);
        if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) _exit(126);
        int in = detail::stream_fd(o.in, o.in_path, in_flags);
        int out = detail::stream_fd(o.out, o.out_path, out_flags);
        int err = detail::stream_fd(o.err, o.err_path, out_flags);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        // Each moved past 2 first, so that no dup2 below overwrites another.
        in = fcntl(in, F_DUPFD, 3);
        out = fcntl(out, F_DUPFD, 3);
        err = fcntl(err, F_DUPFD, 3);
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (o.own_terminal) ioctl(0, TIOCSCTTY, 0);
        for (int fd = 0; fd <= 2; ++fd)
            if (o.closed_standard[fd]) close(fd);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (o.address_space) {
            rlimit r{o.address_space, o.address_space};
            setrlimit(RLIMIT_AS, &r);
        }
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
        if (o.file_size) {
            rlimit r{o.file_size, o.file_size};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
        {
            long most = sysconf(_SC_OPEN_MAX);
            if (most < 0 || most > 65536) most = 65536;
            for (int fd = 3; fd < most; ++fd) close(fd);
        }
        if (o.gid != (gid_t)-1 && (setgroups(0, nullptr) != 0 || setgid(o.gid) != 0)) _exit(126);
        if (o.uid != (uid_t)-1 && setuid(o.uid) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    p.pid = pid;
    p.status = 0;
    p.done = false;
    p.usage = rusage{};
    return true;
}

// What a program run to its end wrote, and how it ended.
struct Ran {
    int code = -1; // -1: it could not be started, or did not end in time
    std::string out, err;
};

// Runs argv in dir until it ends, its standard output and error caught in
// dir/out and dir/err; one still running after limit_ms is killed.
inline Ran run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& dir, uint64_t limit_ms) {
    StartOptions o;
    o.dir = dir;
    o.out_path = dir + "/out";
    o.err_path = dir + "/err";
    Process p;
    Ran r;
    if (!start(p, argv, env, o) || !p.wait(limit_ms)) return r;
    r.code = p.code();
    r.out = slurp(o.out_path);
    r.err = slurp(o.err_path);
    return r;
}

} // namespace testproc
