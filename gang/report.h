// Following one orv's run report (ORV_REPORT: JSON Lines, each line written
// whole and flushed as the run goes) and what it says about that port's run.
#pragma once
#include <cstdint>
#include <string>

namespace gang {

// What the report has said so far.
struct ReportState {
    bool started = false;
    long pid = 0;
    std::string orv_version; // the version of the orv that runs, as its start line gives it
    std::string phase;  // the latest phase; empty before the first
    long rate = 0;      // bit/s of the streams, 0 while unknown
    std::string stream; // "loader" or "code": the stream of the latest progress
    int percent = -1;   // that stream's, -1 before any
    double t_ms = 0;    // the latest line's time on the run's clock
    int xoff_spans = 0;
    double xoff_ms = 0; // the time the line was held, all spans together
    bool ended = false;
    int exit_code = -1;
    bool ok = false;
    std::string status;   // the final message, without its leading blanks
    std::string sentence; // the one sentence on the run
    std::string outcome;  // the analysis' name for how it ended ("success", "no-download", ...)
    int bad_lines = 0;    // lines that were no JSON object or had no event
};

// What one line changed, for a view that prints changes.
enum class ReportChange { None, Started, Phase, Progress, Xoff, Ended, Unknown };

// Applies one whole line (without its newline) to state.
ReportChange report_apply(const std::string& line, ReportState& state);

// Reads a report file as it grows. Only whole lines are taken: the part of
// a line written after the last newline waits for its end. A file that is
// not there yet is not an error (the run has not opened it).
struct ReportFollower {
    std::string path;
    uint64_t offset = 0;
    std::string partial;

    // Reads what was added since the last call and hands each whole line
    // to on_line. False only on a read error other than a missing file.
    template <class F>
    bool follow(F on_line);
    // At the run's end: a last line without its newline counts too (a run
    // that ended in the middle of writing one gives a line that fails to
    // parse, which counts as a bad line).
    template <class F>
    void finish(F on_line);

    bool read_more(std::string& chunk);
};

template <class F>
bool ReportFollower::follow(F on_line) {
    std::string chunk;
    if (!read_more(chunk)) return false;
    partial += chunk;
    size_t from = 0;
    for (size_t nl; (nl = partial.find('\n', from)) != std::string::npos; from = nl + 1)
        on_line(partial.substr(from, nl - from));
    partial.erase(0, from);
    return true;
}

template <class F>
void ReportFollower::finish(F on_line) {
    follow(on_line);
    if (!partial.empty()) on_line(partial);
    partial.clear();
}

} // namespace gang
