// One port's run within the gang: its orv process, what its report has
// said, and how it ended.
#pragma once
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

#include "gang/ports.h"
#include "gang/report.h"
#include "gang/trace_follow.h"

namespace gang {

struct PortRun {
    PortName name;    // as the operator named it, and the setting the run gets
    size_t place = 0; // in the list, counted from 1
    std::string report_path, out_path, err_path, trace_path;
    ReportFollower follower;
    ReportState report;
    TraceFollower trace;

    pid_t pid = -1;
    bool running = false;
    bool finished = false;
    double start_ms = 0, end_ms = 0;    // on the gang's monotonic clock
    std::string started_utc, ended_utc; // the wall clock's, ISO 8601

    // How it ended.
    int exit_code = -1; // the process's, or RUN_SIGNALLED + the signal that ended it
    int end_signal = 0;
    bool stopped = false; // ended by the gang, on the operator's signal
    bool ok = false;
    std::string status;   // the final message
    std::string sentence; // why it failed, or the good run's summary
    // A good run whose modem did not take a configuration line, or left one
    // unanswered: its sentence is shown with the result, which stays ok.
    bool noted = false;
    ModemIdentity identity;
    double cpu_ms = 0;   // user and system time of the orv process
    long max_rss_kb = 0; // its peak resident memory

    double elapsed_ms(double now_ms) const { return (finished ? end_ms : now_ms) - start_ms; }
};

// Settles how the run ended from its wait status, its resources, its
// report (already followed to the end) and what it wrote: the report's
// own words when it has an end line; otherwise what the process's end and
// output tell. ok only for exit 0 with a report that does not say otherwise.
// A run that ended before any line event (orv refused its line, or no UART
// was there) is told in orv's own final words. The trace, followed to its
// end, gives the modem's identity and the note on the configuration lines.
void settle_run(PortRun& run, int wait_status, const rusage& usage, const std::string& out_text,
                const std::string& err_text, int stop_signal);

// User and system time together, in milliseconds.
double cpu_ms_of(const rusage& usage);

// "SIGTERM" for SIGTERM, "signal 40" for one without a name here.
std::string signal_name(int sig);

} // namespace gang
