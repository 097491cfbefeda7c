/*
 * Starts an orv process detached from the gang's terminal and prepares what it needs: the
 * program's path, its environment, and later the text of the files it wrote. start_process builds
 * the argument and environment arrays, forks, and sets up the child step by step until exec. A
 * close-on-exec pipe joins the two sides: an errno read from it means the start failed, an end of
 * file means the pipe closed without such a message. The caller has to reap the pid it is given; a
 * child whose start failed that way is reaped here.
 */
#include "gang/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gang/exit_codes.h"

extern char** environ;

namespace gang {

// "ORV_COM" is seven characters, so a size of 8 means exactly one character after it: ORV_COM3
// matches, ORV_COM and ORV_COM10 do not.
bool is_run_setting(const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    if (name == "ORV_TRACE" || name == "ORV_REPORT") return true;
    return name.size() == 8 && name.rfind("ORV_COM", 0) == 0;
}

// Inherited entries that extra also names are left out, so the child does not find two values for
// one name. The entries of extra are not filtered: this is how a run gets its own ORV_COMn, trace
// and report settings.
std::vector<std::string> run_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (is_run_setting(entry)) continue;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& kv : extra)
            if (kv.substr(0, kv.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string orv_program() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink writes no terminating zero, hence the byte kept free in the buffer and the zero put
    // in here.
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/') + 1);
        std::string beside = dir + "orv";
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    // A bare name without a slash makes start_process search PATH.
    return "orv";
}

std::string file_text(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    close(fd);
    return text;
}

pid_t start_process(const Start& s, std::string& error) {
    if (s.argv.empty()) {
        error = "no program";
        return -1;
    }
    // Everything the child needs is made before fork.
    std::vector<char*> args, envp;
    // The arrays only borrow the strings held by s, which stay in place until exec has copied
    // them.
    for (const std::string& a : s.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& kv : s.environment) envp.push_back(const_cast<char*>(kv.c_str()));
    envp.push_back(nullptr);
    bool search = s.argv[0].find('/') == std::string::npos;
    pid_t parent = getpid();
    // The child tells why exec failed through a pipe that exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        setsid();
        // A gang that dies without its turn to stop the runs still stops them.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the gang died between fork and prctl, no death signal would ever come; a changed
        // parent pid shows that case.
        if (getppid() != parent) _exit(RUN_NOT_STARTED);
        int in = open("/dev/null", O_RDONLY);
        int out = open(s.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(s.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = errno;
        if (in < 0 || out < 0 || err < 0) {
            (void)!write(report[1], &e, sizeof e);
            _exit(RUN_NOT_STARTED);
        }
        in = fcntl(in, F_DUPFD, 3);
        // Copies numbered 3 or above keep the dup2 calls from overwriting one of these three files
        // before its turn, which could happen when the gang itself was started with a standard
        // descriptor closed.
        out = fcntl(out, F_DUPFD, 3);
        err = fcntl(err, F_DUPFD, 3);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!s.dir.empty() && chdir(s.dir.c_str()) != 0) {
            e = errno;
            (void)!write(report[1], &e, sizeof e);
            _exit(RUN_NOT_STARTED);
        }
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        // Ignored signals stay ignored across exec, so each is set back to its default. The calls
        // for SIGKILL and SIGSTOP fail, and that does no harm.
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The pipe's end stays open because a failed exec still has to report through it.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != report[1]) close(fd);
        if (search) execvpe(args[0], args.data(), envp.data());
        else execve(args[0], args.data(), envp.data());
        e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(RUN_NOT_STARTED);
    }
    // The parent must close its own copy of the writing end, or the read below would never see the
    // end of file.
    close(report[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == (ssize_t)sizeof child_errno) {
        error = s.argv[0] + ": " + std::strerror(child_errno);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return -1;
    }
    return pid;
}

} // namespace gang
