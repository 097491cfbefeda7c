#include "gang/report.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "gang/json.h"

namespace gang {

ReportChange report_apply(const std::string& line, ReportState& s) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return ReportChange::None;
    Json v;
    std::string error;
    if (!json_parse(line, v, error) || v.kind != Json::Kind::Object || !v["event"].is_string()) {
        ++s.bad_lines;
        return ReportChange::None;
    }
    const std::string& event = v["event"].text;
    s.t_ms = v["t_ms"].number_or(s.t_ms);
    if (event == "start") {
        s.started = true;
        s.pid = (long)v["pid"].number_or(0);
        s.orv_version = v["orv_version"].string_or("");
        return ReportChange::Started;
    }
    if (event == "phase") {
        s.phase = v["phase"].string_or(s.phase);
        if (v["rate"].is_number()) s.rate = (long)v["rate"].number;
        return ReportChange::Phase;
    }
    if (event == "progress") {
        s.stream = v["phase"].string_or(s.stream);
        double p = v["percent"].number_or(s.percent);
        s.percent = p < 0 ? 0 : p > 100 ? 100 : (int)p;
        return ReportChange::Progress;
    }
    if (event == "xoff") {
        ++s.xoff_spans;
        s.xoff_ms += v["ms"].number_or(0);
        return ReportChange::Xoff;
    }
    if (event == "end") {
        s.ended = true;
        s.exit_code = (int)v["exit"].number_or(-1);
        s.ok = v["ok"].is_bool() && v["ok"].boolean;
        s.status = v["status"].string_or("");
        s.sentence = v["sentence"].string_or("");
        s.outcome = v["outcome"].string_or("");
        return ReportChange::Ended;
    }
    return ReportChange::Unknown;
}

bool ReportFollower::read_more(std::string& chunk) {
    chunk.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    // The run truncates the file when it opens it: a file now shorter than
    // what was read is a new report, read from its start.
    off_t size = lseek(fd, 0, SEEK_END);
    if (size >= 0 && (uint64_t)size < offset) {
        offset = 0;
        partial.clear();
    }
    bool good = true;
    char buf[65536];
    while (true) {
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
