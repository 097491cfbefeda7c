// One port's run within the gang: its orv process, what its report has
// said, and how it ended.
#pragma once
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

#include "gang/report.h"

namespace gang {

struct PortRun {
    std::string port; // as the operator named it
    std::string report_path, out_path, err_path;
    ReportFollower follower;
    ReportState report;

    pid_t pid = -1;
    bool running = false;
    bool finished = false;
    double start_ms = 0, end_ms = 0; // on the gang's monotonic clock

    // How it ended.
    int exit_code = -1; // the process's, or 128 + the signal that ended it
    int end_signal = 0;
    bool stopped = false; // ended by the gang, on the operator's signal
    bool ok = false;
    std::string status;   // the final message
    std::string sentence; // why it failed, or the good run's summary
    double cpu_ms = 0;    // user and system time of the orv process
    long max_rss_kb = 0;  // its peak resident memory

    double elapsed_ms(double now_ms) const { return (finished ? end_ms : now_ms) - start_ms; }
};

// Settles how the run ended from its wait status, its resources, its
// report (already followed to the end) and what it wrote: the report's
// own words when it has an end line; otherwise what the process's end and
// output tell. ok only for exit 0 with a report that does not say otherwise.
void settle_run(PortRun& run, int wait_status, const rusage& usage, const std::string& out_text,
                const std::string& err_text, int stop_signal);

// "SIGTERM" for SIGTERM, "signal 40" for one without a name here.
std::string signal_name(int sig);

} // namespace gang
