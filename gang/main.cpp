// orv-gang: one orv per port at once, each with its own line, followed
// through its run report; one view of them all, and the results a
// production line keeps. main takes the command line, then the gang's
// steps in turn: check, start, follow, write the results.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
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
#include "gang/exit_codes.h"
#include "gang/formats.h"
#include "gang/options.h"
#include "gang/port_run.h"
#include "gang/ports.h"
#include "gang/process.h"
#include "gang/results.h"
#include "gang/results_file.h"
#include "gang/switch_check.h"
#include "gang/view.h"
#include "host/lines/com_wiring.h"
#include "host/lines/line_kinds.h"
#include "host/settings/host_settings.h"
#include "line/clock.h"
#include "tty/write_all.h"
#include "version/version.h"

namespace {

using namespace gang;

// A run told to stop has this long to put its line back before it is killed.
constexpr double STOP_GRACE_MS = 10000;
// How often the loop looks at the reports when nothing else wakes it.
constexpr int LOOK_MS = 50;
// The live view is redrawn at most this often (and once a second for the clocks).
constexpr double REDRAW_MS = 200;

double now_ms() { return (double)line::monotonic_ns() / 1e6; }

// A terminal that went away takes the rest: there is nothing more to say there.
void say(int fd, const std::string& text) { tty::write_all(fd, text.data(), text.size()); }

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
        say(fd, "\x1b[?25l");
    }
    // As found, for the shell while the gang is stopped (Ctrl-Z) or gone.
    void settings_back() {
        if (fd < 0) return;
        say(fd, "\x1b[?25h");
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

// The gang from its checks to its end.
struct Gang {
    // What the checks settled.
    std::vector<PortName> ports;
    std::string orv;     // the downloader every run is
    std::string scratch; // the runs' reports, traces and output
    int com = 0;         // the COM port the switches drive

    std::vector<PortRun> runs;
    double start_ms = 0; // when the first run was started

    // The view: live rows on a terminal, else a line for each change.
    bool live = false;
    ViewTerminal terminal;
    int drawn = 0;
    double last_draw = -1e18;
    bool dirty = true;
    bool suspended = false;

    // The operator's signals, and the stop one of them began.
    int signals = -1; // a signalfd
    int stop_signal = 0;
    double stop_deadline = 0;
    bool killed = false;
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
            return GANG_REFUSED;
        }
        if (!read_results_json(file_text(f), rows, error)) {
            std::fprintf(stderr, "orv-gang: --gather %s: %s\n", f.c_str(), error.c_str());
            return GANG_REFUSED;
        }
    }
    std::fputs(summary_table(rows, true).c_str(), stdout);
    for (const ResultRow& r : rows)
        if (!r.ok) return GANG_FAILED;
    return rows.empty() ? GANG_FAILED : GANG_OK;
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

int refuse(const std::string& message, const std::string& scratch = "") {
    std::fprintf(stderr, "orv-gang: %s\n", message.c_str());
    remove_scratch(scratch, 0);
    return GANG_REFUSED;
}

// --- Check: everything before anything starts ---

// The results files, each a file of its own and none of what the gang
// reads or runs.
bool check_results_files(const GangOptions& o, std::vector<std::string> inputs, std::string& error) {
    for (size_t i = 0; i < RESULTS_FORMATS.size(); ++i) {
        const std::string& path = o.results[i];
        if (path.empty()) continue;
        const char* option = RESULTS_FORMATS[i].option;
        // Two formats to one name, there or not yet, would leave the last
        // one written and the other lost.
        for (size_t j = 0; j < i; ++j)
            if (!o.results[j].empty() && one_results_file(o.results[j], path)) {
                error = std::string(option) + " " + path + ": the same file as " + RESULTS_FORMATS[j].option +
                        ": give each results file a name of its own";
                return false;
            }
        if (!check_results_path(option, path, inputs, error)) return false;
        inputs.push_back(path);
    }
    return true;
}

// The scratch directory, with room in it for the runs' words.
std::optional<int> make_room(Gang& g) {
    g.scratch = make_scratch();
    if (g.scratch.empty()) {
        if (errno == ENOSPC || errno == EDQUOT) return refuse(scratch_full_message(scratch_parent()));
        return refuse("no scratch directory in " + scratch_parent() + " (TMPDIR): " + std::strerror(errno));
    }
    if (scratch_full(g.scratch)) return refuse(scratch_full_message(scratch_parent()), g.scratch);
    return std::nullopt;
}

// The switches, judged by orv itself, and the COM port they drive.
std::optional<int> judge_switches(const GangOptions& o, Gang& g) {
    std::string error;
    SwitchVerdict verdict;
    if (!check_switches(g.orv, o.switches, g.scratch, verdict, error)) return refuse(error, g.scratch);
    if (!verdict.taken) {
        // No COM port's line was set up. An orv that ended before it looked
        // for the modem (a bad switch, a screen a switch asked for, damaged
        // modem code, a setting it refused) has said why in its own words
        // and code; one that looked and heard nothing had its UART where no
        // COM port is.
        if (verdict.exit_code != ST_NOT_RESPONDING && verdict.exit_code != ST_HANDSHAKE_FAILED) {
            remove_scratch(g.scratch, 0);
            say(1, verdict.output);
            say(2, verdict.errors);
            return verdict.exit_code;
        }
        if (scratch_full(g.scratch)) return refuse(scratch_full_message(scratch_parent()), g.scratch);
        return refuse("the switches put the UART where no COM port is (COM1 to COM4 at 3F8, 2F8, 3E8 and "
                      "2E8): give /C=n, or /A and /I of one of those ports",
                      g.scratch);
    }
    g.com = verdict.com;
    return std::nullopt;
}

// The shared settings, the list, the results files, room for the runs'
// words, the switches, the clock for the lines: the code to end with when
// one cannot be used, or nothing when the runs may start.
std::optional<int> check(const GangOptions& o, Gang& g) {
    std::string error;
    host::HostSettings shared;
    if (!check_shared_settings(shared, error)) return refuse(error);
    g.ports = named_ports(o.ports);
    for (const std::string& f : o.port_files)
        if (!read_port_file(f, g.ports, error)) return refuse(error);
    if (!check_ports(g.ports, error)) return refuse(error);
    g.orv = orv_program();
    // What the gang reads or runs is never overwritten with its results.
    std::vector<std::string> inputs = o.port_files;
    inputs.push_back(g.orv);
    inputs.push_back("/proc/self/exe");
    inputs.push_back("hvn.cfg"); // the configuration file every run sends, from the directory they share
    for (const PortName& p : g.ports)
        if (!p.setting.empty() && p.setting[0] == '/') inputs.push_back(p.setting);
    if (!check_results_files(o, inputs, error)) return refuse(error);
    if (std::optional<int> code = make_room(g)) return code;
    if (std::optional<int> code = judge_switches(o, g)) return code;
    // Virtual time is the stand-in's: a real line's far end keeps the wall's
    // time, and a run in virtual time would give up on it at once.
    if (shared.clock == sim::ClockMode::Virtual) {
        for (const PortName& p : g.ports)
            if (host::names_host_line(p.setting))
                return refuse(p.port + ": a real line (" + host::real_lines_named("a device") +
                                  ") always runs in real time, and ORV_CLOCK=virtual is set: unset ORV_CLOCK (or "
                                  "give ORV_CLOCK=real), or name the stand-in (modem) alone",
                              g.scratch);
    }
    return std::nullopt;
}

// --- Start: one orv per port ---

// From here the gang's own signals come through signalfd; each run starts
// with none blocked.
void block_signals(Gang& g) {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGTSTP, SIGCONT}) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    g.signals = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN);
}

// Each run's files in the scratch directory, by its place in the list.
void place_runs(Gang& g) {
    g.runs.resize(g.ports.size());
    for (size_t i = 0; i < g.ports.size(); ++i) {
        PortRun& r = g.runs[i];
        std::string base = g.scratch + "/port-" + std::to_string(i + 1);
        r.name = g.ports[i];
        r.place = i + 1;
        r.report_path = base + ".jsonl";
        r.out_path = base + ".out";
        r.err_path = base + ".err";
        r.trace_path = base + ".trace";
        r.follower.path = r.report_path;
        r.trace.path = r.trace_path;
    }
}

void start_run(PortRun& r, const Gang& g, const std::vector<std::string>& switches) {
    const std::string com = "ORV_COM" + std::to_string(g.com);
    Start s;
    s.argv = {g.orv};
    s.argv.insert(s.argv.end(), switches.begin(), switches.end());
    s.environment =
        run_environment({com + "=" + r.name.setting, "ORV_REPORT=" + r.report_path, "ORV_TRACE=" + r.trace_path});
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
        r.exit_code = RUN_NOT_STARTED;
        r.status = "not started";
        r.sentence = "orv could not be started: " + why;
        return;
    }
    r.running = true;
}

void start(Gang& g, const GangOptions& o) {
    block_signals(g);
    place_runs(g);
    g.start_ms = now_ms();
    g.live = isatty(1) != 0;
    if (g.live) g.terminal.open_on(1);
    else
        say(1, "orv-gang: " + std::to_string(g.ports.size()) + (g.ports.size() == 1 ? " port" : " ports") +
                   " on ORV_COM" + std::to_string(g.com) + "\n");
    const std::vector<std::string> switches = run_switches(o.switches);
    for (PortRun& r : g.runs) start_run(r, g, switches);
}

// --- Follow: the runs to their ends, and the operator's signals ---

void show(Gang& g, double now, bool force) {
    if (!g.live || g.suspended) return;
    if (!force && !g.dirty && now - g.last_draw < 1000) return;
    if (!force && now - g.last_draw < REDRAW_MS) return;
    int width, height;
    g.terminal.size(width, height);
    std::vector<std::string> rows = live_rows(g.runs, now, width - 1, height);
    say(1, redraw(rows, g.drawn));
    g.drawn = (int)rows.size();
    g.last_draw = now;
    g.dirty = false;
}

// One report line taken: the state moves on, and off a terminal each new
// phase is a line of its own, however quickly the next one follows.
void take_line(PortRun& r, Gang& g, const std::string& line) {
    std::string before = r.report.phase;
    ReportChange change = report_apply(line, r.report);
    if (change == ReportChange::None) return;
    g.dirty = true;
    if (!g.live && change == ReportChange::Phase && r.report.phase != before) say(1, phase_line(r) + "\n");
}

void follow_run(PortRun& r, Gang& g) {
    r.follower.follow([&](const std::string& line) { take_line(r, g, line); });
    r.trace.follow();
}

void reap(Gang& g) {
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
        settle_run(r, status, usage, file_text(r.out_path), file_text(r.err_path), g.stop_signal);
        g.dirty = true;
        if (!g.live) say(1, result_line(r) + "\n");
    }
}

int running_count(const Gang& g) {
    int n = 0;
    for (const PortRun& r : g.runs)
        if (r.running) ++n;
    return n;
}

void signal_runs(Gang& g, int sig) {
    for (PortRun& r : g.runs)
        if (r.running) kill(r.pid, sig);
}

void take_signal(Gang& g, int sig) {
    if (sig == SIGCHLD) return;
    if (sig == SIGTSTP) {
        // Stopped (Ctrl-Z): the shell gets the terminal as it was; the runs,
        // in sessions of their own, go on downloading.
        g.terminal.settings_back();
        g.suspended = true;
        kill(getpid(), SIGSTOP);
        return;
    }
    if (sig == SIGCONT) {
        // Back: quiet again, and the view drawn afresh below whatever the
        // shell wrote meanwhile.
        if (g.live) {
            g.terminal.go_quiet();
            g.suspended = false;
            g.drawn = 0;
            show(g, now_ms(), true);
        }
        return;
    }
    if (g.stop_signal == 0) {
        g.stop_signal = sig;
        g.stop_deadline = now_ms() + STOP_GRACE_MS;
        // Each orv puts its own line back when a signal ends it.
        signal_runs(g, SIGTERM);
    } else if (!g.killed) {
        // Told twice: no more waiting.
        g.stop_deadline = now_ms();
    }
}

void follow(Gang& g) {
    while (running_count(g) > 0) {
        pollfd p{g.signals, POLLIN, 0};
        poll(&p, 1, LOOK_MS);
        signalfd_siginfo info;
        while (read(g.signals, &info, sizeof info) == (ssize_t)sizeof info) take_signal(g, (int)info.ssi_signo);
        for (PortRun& r : g.runs)
            if (r.running) follow_run(r, g);
        reap(g);
        double now = now_ms();
        if (g.stop_signal != 0 && !g.killed && now >= g.stop_deadline) {
            signal_runs(g, SIGKILL);
            g.killed = true;
        }
        show(g, now, false);
    }
}

// --- Write the results: the table, then each results file asked for ---

// The view's last drawing, the terminal put back; the width the table may take.
size_t close_view(Gang& g) {
    show(g, now_ms(), true);
    int width = 0, height = 0;
    if (g.live) g.terminal.size(width, height);
    g.terminal.put_back();
    return width > 1 ? (size_t)width - 1 : 0;
}

int write_results(Gang& g, const GangOptions& o) {
    double seconds = (now_ms() - g.start_ms) / 1000.0;
    size_t width = close_view(g);
    const std::string station = o.station.empty() ? station_name() : o.station;
    std::vector<ResultRow> rows = result_rows(g.runs, station, built_in_facts());
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].ok || rows[i].noted)
            rows[i].output = without_lines_naming(file_text(g.runs[i].out_path) + file_text(g.runs[i].err_path),
                                                  g.runs[i].trace_path);
    say(1, "\n" + summary_table(rows, false, width));
    int code = GANG_OK;
    for (const ResultRow& r : rows)
        if (!r.ok) code = GANG_FAILED;
    for (size_t i = 0; i < RESULTS_FORMATS.size(); ++i) {
        if (o.results[i].empty()) continue;
        // The gang's own figures as they stand when this file is written.
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        const GangEnd end{.rows = rows,
                          .station = station,
                          .seconds = seconds,
                          .cpu_ms = cpu_ms_of(self),
                          .max_rss_kb = self.ru_maxrss};
        std::string error;
        if (!write_results_file(o.results[i], RESULTS_FORMATS[i].text(end), error)) {
            std::fprintf(stderr, "orv-gang: %s\n", error.c_str());
            code = GANG_FAILED;
        }
    }
    return code;
}

// The signal that stopped the gang ends it, as it would have.
void end_by(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
}

} // namespace

int main(int argc, char** argv) {
    GangOptions o;
    std::string error;
    if (!parse_gang_options(argc - 1, argv + 1, o, error)) {
        std::fprintf(stderr, "orv-gang: %s\n", error.c_str());
        return ST_UNKNOWN_PARAMETER; // as orv ends on a switch it does not know
    }
    if (o.help) {
        std::fputs(gang_usage(), stdout);
        return GANG_OK;
    }
    if (o.version) {
        std::printf("orv-gang %s\n", version::text());
        return GANG_OK;
    }
    if (!o.gather.empty()) return gather(o.gather);

    Gang g;
    if (std::optional<int> refused = check(o, g)) return *refused;
    start(g, o);
    follow(g);
    int code = write_results(g, o);
    remove_scratch(g.scratch, g.runs.size());
    if (g.stop_signal != 0) end_by(g.stop_signal);
    return code;
}
