// orv-gang: one orv per port at once, each with its own line, followed
// through its run report; one view of them all, and the results a
// production line keeps.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "base/status.h"
#include "gang/options.h"
#include "gang/port_run.h"
#include "gang/ports.h"
#include "gang/process.h"
#include "gang/results.h"
#include "gang/results_file.h"
#include "gang/switch_check.h"
#include "gang/view.h"
#include "host/ending/exit_codes.h"
#include "host/settings/host_settings.h"
#include "version/version.h"

namespace {

using namespace gang;

// A run told to stop has this long to put its line back before it is killed.
constexpr double STOP_GRACE_MS = 10000;
// How often the loop looks at the reports when nothing else wakes it.
constexpr int LOOK_MS = 50;
// The live view is redrawn at most this often (and once a second for the clocks).
constexpr double REDRAW_MS = 200;

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // a terminal that went away: nothing more to say there
        done += (size_t)n;
    }
}

std::string slurp(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    close(fd);
    return text;
}

// The operator's terminal while the live view is on it: no echo of keys
// typed into the rows, the cursor hidden; both put back at the end.
struct ViewTerminal {
    int fd = -1;
    bool have_settings = false;
    termios settings{};

    void open_on(int f) {
        fd = f;
        have_settings = tcgetattr(fd, &settings) == 0;
        go_quiet();
    }
    void go_quiet() {
        if (have_settings) {
            termios quiet = settings;
            quiet.c_lflag &= (tcflag_t) ~(ECHO | ICANON);
            tcsetattr(fd, TCSANOW, &quiet);
        }
        write_all(fd, "\x1b[?25l");
    }
    // As found, for the shell while the gang is stopped (Ctrl-Z) or gone.
    void settings_back() {
        if (fd < 0) return;
        write_all(fd, "\x1b[?25h");
        if (have_settings) tcsetattr(fd, TCSADRAIN, &settings);
    }
    void put_back() {
        settings_back();
        fd = -1;
    }
    void size(int& width, int& height) const {
        winsize w{};
        width = 80;
        height = 24;
        if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) {
            width = w.ws_col;
            height = w.ws_row;
        }
    }
};

std::string station_name() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}

std::string scratch_parent() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

std::string make_scratch() {
    std::string t = scratch_parent() + "/orv-gang-XXXXXX";
    return mkdtemp(t.data()) ? t : "";
}

// The scratch directory takes the runs' reports, traces and output; a full
// one would leave every run without its words.
bool scratch_full(const std::string& dir) {
    struct statvfs v;
    if (statvfs(dir.c_str(), &v) == 0 && v.f_bavail == 0) return true;
    std::string probe = dir + "/room";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC || errno == EDQUOT;
    static const char block[4096] = {};
    bool full = write(fd, block, sizeof block) < 0 && (errno == ENOSPC || errno == EDQUOT);
    close(fd);
    unlink(probe.c_str());
    return full;
}

std::string scratch_full_message(const std::string& dir) {
    return "the scratch directory " + dir +
           " is full: the runs' reports and output go there; free room in it, or give TMPDIR a directory with room";
}

void remove_scratch(const std::string& dir, size_t runs) {
    if (dir.empty()) return;
    for (size_t i = 0; i < runs; ++i)
        for (const char* ext : {".jsonl", ".out", ".err", ".trace"})
            unlink((dir + "/port-" + std::to_string(i + 1) + ext).c_str());
    for (const char* name : {"switches.out", "switches.err", "switches-trace.txt"}) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

// orv's words on where its trace is: that trace is the gang's, read and
// freed as the run went and gone with the scratch directory, so a line
// that sends the operator to it would not be true in the results.
std::string without_lines_naming(const std::string& text, const std::string& path) {
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        if (text.substr(at, end - at).find(path) == std::string::npos) kept.append(text, at, end - at);
        at = end;
    }
    return kept;
}

int gather(const std::vector<std::string>& files) {
    std::vector<ResultRow> rows;
    for (const std::string& f : files) {
        std::string error;
        struct stat st;
        if (stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "orv-gang: --gather %s: no such file\n", f.c_str());
            return host::SETTINGS_EXIT_CODE;
        }
        if (!read_results_json(slurp(f), rows, error)) {
            std::fprintf(stderr, "orv-gang: --gather %s: %s\n", f.c_str(), error.c_str());
            return host::SETTINGS_EXIT_CODE;
        }
    }
    std::fputs(summary_table(rows, true).c_str(), stdout);
    for (const ResultRow& r : rows)
        if (!r.ok) return 1;
    return rows.empty() ? 1 : 0;
}

// The host settings the runs will share (the clock, the seed) are orv's to
// judge, by its own rules and in its own words; those that belong to each
// run alone are the gang's to give.
bool check_shared_settings(host::HostSettings& settings, std::string& error) {
    std::vector<std::string> env;
    for (const std::string& e : host::host_environment())
        if (!is_run_setting(e)) env.push_back(e);
    return host::parse_host_settings(env, settings, error);
}

std::string utc_now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return utc_text((long long)t.tv_sec, t.tv_nsec);
}

struct Gang {
    std::vector<PortRun> runs;
    bool live = false;
    ViewTerminal terminal;
    int drawn = 0;
    double last_draw = -1e18;
    bool dirty = true;
    bool suspended = false;

    void show(double now, bool force) {
        if (!live || suspended) return;
        if (!force && !dirty && now - last_draw < 1000) return;
        if (!force && now - last_draw < REDRAW_MS) return;
        int width, height;
        terminal.size(width, height);
        std::vector<std::string> rows = live_rows(runs, now, width - 1, height);
        write_all(1, redraw(rows, drawn));
        drawn = (int)rows.size();
        last_draw = now;
        dirty = false;
    }
};

// One report line taken: the state moves on, and off a terminal each new
// phase is a line of its own, however quickly the next one follows.
void take_line(PortRun& r, Gang& g, const std::string& line) {
    std::string before = r.report.phase;
    ReportChange change = report_apply(line, r.report);
    if (change == ReportChange::None) return;
    g.dirty = true;
    if (!g.live && change == ReportChange::Phase && r.report.phase != before) write_all(1, phase_line(r) + "\n");
}

void follow(PortRun& r, Gang& g) {
    r.follower.follow([&](const std::string& line) { take_line(r, g, line); });
    r.trace.follow();
}

void reap(Gang& g, int stop_signal) {
    for (PortRun& r : g.runs) {
        if (!r.running) continue;
        int status = 0;
        rusage usage{};
        pid_t p = wait4(r.pid, &status, WNOHANG, &usage);
        if (p != r.pid) continue;
        r.end_ms = now_ms();
        r.ended_utc = utc_now();
        r.follower.finish([&](const std::string& line) { take_line(r, g, line); });
        r.trace.finish();
        settle_run(r, status, usage, slurp(r.out_path), slurp(r.err_path), stop_signal);
        g.dirty = true;
        if (!g.live) write_all(1, result_line(r) + "\n");
    }
}

int running_count(const Gang& g) {
    int n = 0;
    for (const PortRun& r : g.runs)
        if (r.running) ++n;
    return n;
}

int refuse(const std::string& message, const std::string& scratch = "") {
    std::fprintf(stderr, "orv-gang: %s\n", message.c_str());
    remove_scratch(scratch, 0);
    return host::SETTINGS_EXIT_CODE;
}

} // namespace

int main(int argc, char** argv) {
    GangOptions o;
    std::string error;
    int usage_code = parse_gang_options(argc - 1, argv + 1, o, error);
    if (usage_code != 0) {
        std::fprintf(stderr, "orv-gang: %s\n", error.c_str());
        return usage_code;
    }
    if (o.help) {
        std::fputs(gang_usage(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("orv-gang %s\n", version::text());
        return 0;
    }
    if (!o.gather.empty()) return gather(o.gather);

    // Everything is checked before anything starts: the shared settings,
    // the list, the files to write, the switches.
    host::HostSettings shared;
    if (!check_shared_settings(shared, error)) return refuse(error);
    std::vector<PortName> ports = named_ports(o.ports);
    for (const std::string& f : o.port_files)
        if (!read_port_file(f, ports, error)) return refuse(error);
    if (!check_ports(ports, error)) return refuse(error);
    const std::string orv = orv_program();
    // What the gang reads or runs is never overwritten with its results.
    std::vector<std::string> inputs = o.port_files;
    inputs.push_back(orv);
    inputs.push_back("/proc/self/exe");
    inputs.push_back("hvn.cfg"); // the configuration file every run sends, from the directory they share
    for (const PortName& p : ports)
        if (!p.setting.empty() && p.setting[0] == '/') inputs.push_back(p.setting);
    if (!o.junit.empty() && !check_results_path("--junit", o.junit, inputs, error)) return refuse(error);
    if (!o.junit.empty()) inputs.push_back(o.junit);
    if (!o.json.empty() && !check_results_path("--json", o.json, inputs, error)) {
        if (!o.junit.empty() && error.find(", which the gang reads or runs") != std::string::npos &&
            error.find("is " + o.junit + ",") != std::string::npos)
            error = "--json " + o.json + ": the same file as --junit: give each results file a name of its own";
        return refuse(error);
    }
    const std::string scratch = make_scratch();
    if (scratch.empty()) {
        if (errno == ENOSPC || errno == EDQUOT) return refuse(scratch_full_message(scratch_parent()));
        return refuse("no scratch directory in " + scratch_parent() + " (TMPDIR): " + std::strerror(errno));
    }
    if (scratch_full(scratch)) return refuse(scratch_full_message(scratch_parent()), scratch);
    SwitchVerdict verdict;
    if (!check_switches(orv, o.switches, scratch, verdict, error)) return refuse(error, scratch);
    if (!verdict.taken) {
        // orv's own words and code: a bad switch, a screen a switch asked
        // for, damaged modem code, a setting it refused.
        // A check that reached the line (nothing answered it) only says
        // where no COM port is; every other end is orv's own verdict.
        if (verdict.exit_code != ST_NOT_RESPONDING && verdict.exit_code != ST_HANDSHAKE_FAILED) {
            remove_scratch(scratch, 0);
            write_all(1, verdict.output);
            write_all(2, verdict.errors);
            return verdict.exit_code;
        }
        if (scratch_full(scratch)) return refuse(scratch_full_message(scratch_parent()), scratch);
        return refuse("the switches put the UART where no COM port is (COM1 to COM4 at 3F8, 2F8, 3E8 and "
                      "2E8): give /C=n, or /A and /I of one of those ports",
                      scratch);
    }
    // Virtual time is the stand-in's: a real line's far end keeps the wall's
    // time, and a run in virtual time would give up on it at once.
    if (shared.clock == sim::ClockMode::Virtual) {
        for (const PortName& p : ports)
            if (is_real_line(p.setting))
                return refuse(p.port + ": a real line (a device, TCP or RFC 2217) always runs in real time, "
                                       "and ORV_CLOCK=virtual is set: unset ORV_CLOCK (or give ORV_CLOCK=real), "
                                       "or name the stand-in (modem) alone",
                              scratch);
    }

    // From here the gang's own signals come through signalfd; each run
    // starts with none blocked.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGTSTP, SIGCONT}) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    int sfd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN);

    Gang g;
    g.runs.resize(ports.size());
    const std::vector<std::string> switches = run_switches(o.switches);
    const std::string com = "ORV_COM" + std::to_string(verdict.com);
    double gang_start = now_ms();
    for (size_t i = 0; i < ports.size(); ++i) {
        PortRun& r = g.runs[i];
        std::string base = scratch + "/port-" + std::to_string(i + 1);
        r.name = ports[i];
        r.place = i + 1;
        r.report_path = base + ".jsonl";
        r.out_path = base + ".out";
        r.err_path = base + ".err";
        r.trace_path = base + ".trace";
        r.follower.path = r.report_path;
        r.trace.path = r.trace_path;
    }
    g.live = isatty(1) != 0;
    if (g.live) g.terminal.open_on(1);
    else write_all(1, "orv-gang: " + std::to_string(ports.size()) + " ports on " + com + "\n");
    for (PortRun& r : g.runs) {
        Start s;
        s.argv = {orv};
        s.argv.insert(s.argv.end(), switches.begin(), switches.end());
        s.environment = run_environment(
            {com + "=" + r.name.setting, "ORV_REPORT=" + r.report_path, "ORV_TRACE=" + r.trace_path});
        s.out_path = r.out_path;
        s.err_path = r.err_path;
        r.start_ms = now_ms();
        r.started_utc = utc_now();
        std::string why;
        r.pid = start_process(s, why);
        if (r.pid < 0) {
            r.finished = true;
            r.end_ms = r.start_ms;
            r.ended_utc = r.started_utc;
            r.exit_code = 127;
            r.status = "not started";
            r.sentence = "orv could not be started: " + why;
            continue;
        }
        r.running = true;
    }

    int stop_signal = 0;
    double stop_deadline = 0;
    bool killed = false;
    while (running_count(g) > 0) {
        pollfd p{sfd, POLLIN, 0};
        poll(&p, 1, LOOK_MS);
        signalfd_siginfo info;
        while (read(sfd, &info, sizeof info) == (ssize_t)sizeof info) {
            int sig = (int)info.ssi_signo;
            if (sig == SIGCHLD) continue;
            if (sig == SIGTSTP) {
                // Stopped (Ctrl-Z): the shell gets the terminal as it was;
                // the runs, in sessions of their own, go on downloading.
                g.terminal.settings_back();
                g.suspended = true;
                kill(getpid(), SIGSTOP);
                continue;
            }
            if (sig == SIGCONT) {
                // Back: quiet again, and the view drawn afresh below whatever
                // the shell wrote meanwhile.
                if (g.live) {
                    g.terminal.go_quiet();
                    g.suspended = false;
                    g.drawn = 0;
                    g.show(now_ms(), true);
                }
                continue;
            }
            if (stop_signal == 0) {
                stop_signal = sig;
                stop_deadline = now_ms() + STOP_GRACE_MS;
                // Each orv puts its own line back when a signal ends it.
                for (PortRun& r : g.runs)
                    if (r.running) kill(r.pid, SIGTERM);
            } else if (!killed) {
                // Told twice: no more waiting.
                stop_deadline = now_ms();
            }
        }
        for (PortRun& r : g.runs)
            if (r.running) follow(r, g);
        reap(g, stop_signal);
        double now = now_ms();
        if (stop_signal != 0 && !killed && now >= stop_deadline) {
            for (PortRun& r : g.runs)
                if (r.running) kill(r.pid, SIGKILL);
            killed = true;
        }
        g.show(now, false);
    }
    double seconds = (now_ms() - gang_start) / 1000.0;
    g.show(now_ms(), true);
    int width = 0, height = 0;
    if (g.live) g.terminal.size(width, height);
    g.terminal.put_back();

    const std::string station = o.station.empty() ? station_name() : o.station;
    std::vector<ResultRow> rows = result_rows(g.runs, station, built_in_facts());
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].ok || rows[i].noted)
            rows[i].output =
                without_lines_naming(slurp(g.runs[i].out_path) + slurp(g.runs[i].err_path), g.runs[i].trace_path);
    write_all(1, "\n" + summary_table(rows, false, width > 1 ? (size_t)width - 1 : 0));
    int code = 0;
    for (const ResultRow& r : rows)
        if (!r.ok) code = 1;
    if (!o.junit.empty() &&
        !write_results_file(o.junit, junit_xml(rows, "orv-gang " + station, seconds), error)) {
        std::fprintf(stderr, "orv-gang: %s\n", error.c_str());
        code = 1;
    }
    for (ResultRow& r : rows) r.output.clear();
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    double self_cpu_ms = (double)(self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1000.0 +
                         (double)(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1000.0;
    if (!o.json.empty() &&
        !write_results_file(o.json, results_json(rows, station, seconds, self_cpu_ms, self.ru_maxrss), error)) {
        std::fprintf(stderr, "orv-gang: %s\n", error.c_str());
        code = 1;
    }
    remove_scratch(scratch, g.runs.size());
    if (stop_signal != 0) {
        // The signal that stopped the gang ends it, as it would have.
        std::signal(stop_signal, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, stop_signal);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        raise(stop_signal);
    }
    return code;
}
