/*
 * Turns the raw end of one orv process into the verdict kept in its PortRun. settle_run fixes the
 * exit code and end signal first, because stopped, ok and the wording are all decided from them.
 * When the report has an end line its words are used; otherwise the signal, or the last line with
 * words on it that the run wrote, tells the story. The report and the trace must be followed to
 * their ends before the call, since nothing here reads further.
 */
#include "gang/port_run.h"

#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <vector>

#include "gang/exit_codes.h"

namespace gang {

namespace {

// Blank lines do not replace the line kept so far, so "one\n two \r\n\n" gives "two". Text without
// words gives an empty string, which settle_run takes as nothing said.
std::string last_line(const std::string& text) {
    std::istringstream in(text);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos) continue;
        size_t b = line.find_last_not_of(" \t\r");
        last = line.substr(a, b - a + 1);
    }
    return last;
}

} // namespace

// Seconds and microseconds are summed apart, then scaled: 1 s 500000 us of user time and 0 s
// 700000 us of system time give 1000 + 1200 = 2200 ms.
double cpu_ms_of(const rusage& usage) {
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

std::string signal_name(int sig) {
    switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(sig);
    }
}

void settle_run(PortRun& r, int wait_status, const rusage& usage, const std::string& out_text,
                const std::string& err_text, int stop_signal) {
    r.running = false;
    r.finished = true;
    r.cpu_ms = cpu_ms_of(usage);
    r.max_rss_kb = usage.ru_maxrss;
    // 0 stands for no signal, and the tests below rely on that. This must come before exit_code,
    // which adds it to RUN_SIGNALLED.
    r.end_signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    r.exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : RUN_SIGNALLED + r.end_signal;
    // A run that ended on its own before the stop reached it was not
    // stopped; one that the signal ended writes its end too (128 + N).
    r.stopped = stop_signal != 0 && !(r.report.ended && r.report.exit_code == r.exit_code && r.end_signal == 0);

    diagnosis::Analysis traced = r.trace.analysis();
    r.identity = identity_of(traced);
    if (r.report.ended) {
        r.status = r.report.status;
        r.sentence =
            r.report.sentence.empty() || r.report.outcome == "no-download" ? r.report.status : r.report.sentence;
        // The process's end is the fact; a report that disagrees with it
        // (an end line, then a crash while putting things back) is not taken
        // for success.
        r.ok = r.exit_code == 0 && r.report.ok && r.report.exit_code == 0;
        if (r.report.exit_code != r.exit_code && r.end_signal != 0)
            r.sentence += " (then orv was ended by " + signal_name(r.end_signal) + ")";
        // The note belongs to good runs alone, so it waits until ok is settled.
        r.noted = r.ok && config_unanswered(traced);
        if (r.stopped) r.sentence = "stopped: the gang was told to stop (" + signal_name(stop_signal) + ")";
        return;
    }
    r.ok = false;
    r.status = last_line(out_text);
    if (r.end_signal != 0) {
        if (r.stopped) r.sentence = "stopped: the gang was told to stop (" + signal_name(stop_signal) + ")";
        else r.sentence = "orv was ended by " + signal_name(r.end_signal) + " before it told how the run ended";
        if (r.status.empty()) r.status = "ended by " + signal_name(r.end_signal);
        return;
    }
    // The sentence prefers what was written to the error output and the status what was written to
    // the standard output; each falls back on the other, then on the exit code.
    std::string err = last_line(err_text);
    if (!err.empty()) r.sentence = err;
    else if (!r.status.empty()) r.sentence = r.status;
    else r.sentence = "orv ended with exit code " + std::to_string(r.exit_code) + " and said nothing";
    if (r.status.empty()) r.status = err.empty() ? "exit code " + std::to_string(r.exit_code) : err;
    r.ok = r.exit_code == 0;
}

} // namespace gang
