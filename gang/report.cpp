/*
 * Reads a run's report as it grows and folds each line into the state shown for that port.
 * read_more fetches the bytes added since the last call and moves offset past them; the follower's
 * templates cut these into whole lines, which can then be given to report_apply. The state is
 * cumulative, so lines have to be applied once each and in order.
 */
#include "gang/report.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "json/reader.h"

namespace gang {

// A line that is no JSON object or has no event text is counted and otherwise ignored. An event of
// an unknown name still moves t_ms forward before Unknown is returned.
ReportChange report_apply(const std::string& line, ReportState& s) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return ReportChange::None;
    json::Value v;
    std::string error;
    if (!json::read(line, v, error) || !v.is_object() || !json::field(v, "event").is_string()) {
        ++s.bad_lines;
        return ReportChange::None;
    }
    const std::string event = json::string_or(v, "event", "");
    s.t_ms = json::number_or(v, "t_ms", s.t_ms);
    if (event == "start") {
        s.started = true;
        s.pid = (long)json::number_or(v, "pid", 0);
        s.orv_version = json::string_or(v, "orv_version", "");
        return ReportChange::Started;
    }
    if (event == "phase") {
        s.phase = json::string_or(v, "phase", s.phase);
        s.rate = (long)json::number_or(v, "rate", (double)s.rate);
        return ReportChange::Phase;
    }
    if (event == "progress") {
        s.stream = json::string_or(v, "phase", s.stream);
        double p = json::number_or(v, "percent", s.percent);
        // Bounded before the cast, so 130 is kept as 100, -5 as 0 and 42.9 as 42.
        s.percent = p < 0 ? 0 : p > 100 ? 100 : (int)p;
        return ReportChange::Progress;
    }
    if (event == "xoff") {
        ++s.xoff_spans;
        s.xoff_ms += json::number_or(v, "ms", 0);
        return ReportChange::Xoff;
    }
    if (event == "end") {
        s.ended = true;
        s.exit_code = (int)json::number_or(v, "exit", -1);
        s.ok = json::is_true(v, "ok");
        s.status = json::string_or(v, "status", "");
        s.sentence = json::string_or(v, "sentence", "");
        s.outcome = json::string_or(v, "outcome", "");
        return ReportChange::Ended;
    }
    return ReportChange::Unknown;
}

bool ReportFollower::read_more(std::string& chunk) {
    chunk.clear();
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a pipe.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    // The run truncates the file when it opens it: a file now shorter than
    // what was read is a new report, read from its start.
    off_t size = lseek(fd, 0, SEEK_END);
    if (size >= 0 && (uint64_t)size < offset) {
        offset = 0;
        // The unfinished line belongs to the old report and would otherwise be joined to the first
        // line of the new one.
        partial.clear();
    }
    bool good = true;
    char buf[65536];
    while (true) {
        // pread takes its place from offset, so the seek to the end above does not matter. After
        // an error, chunk and offset still agree on what was read.
        ssize_t n = pread(fd, buf, sizeof buf, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            good = false;
            break;
        }
        if (n == 0) break;
        chunk.append(buf, (size_t)n);
        offset += (uint64_t)n;
    }
    close(fd);
    return good;
}

} // namespace gang
