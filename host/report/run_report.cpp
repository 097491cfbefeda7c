#include "host/report/run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/image_area.h"
#include "diagnosis/analyser.h"
#include "diagnosis/output.h"
#include "host/report/line_trace_file.h"
#include "json/writer.h"
#include "line/trace.h"
#include "platform/sim/machine.h"
#include "version/version.h"

namespace host {

namespace {

constexpr int PROGRESS_MARKS = 50;

// A report line in the making: its event and time, the fields of its kind
// to follow. Names and messages go out byte for byte, in plain ASCII.
json::Writer event_line(const char* event, double t_ms) {
    json::Writer w(json::Escape::AsciiBytes);
    w.begin_object().field("event", event).field("t_ms", json::fixed(t_ms, 3));
    return w;
}

double ms_of(uint64_t t_ns) { return (double)t_ns / 1e6; }

uint64_t image_total(diagnosis::PhaseKind stream) {
    if (stream == diagnosis::PhaseKind::Loader) return image_store.loader.length;
    uint64_t total = 0;
    for (uint16_t i = 0; i < image_store.modem_code_chunks; ++i) total += image_store.modem_code[i].length;
    return total;
}

struct Report : diagnosis::Listener {
    int fd = -1; // the report file; -1: none, the run is only followed
    std::string path;
    bool ended = false;
    diagnosis::Analyser analyser;
    int marks = 0; // progress marks written for the stream in hand
    diagnosis::PhaseKind marks_of = diagnosis::PhaseKind::Loader;

    // One line, one write at the file's end: runs that share the file
    // leave whole lines among each other's, and a write cut short (a full
    // disk, the size limit) is taken back, so no part of a line is left.
    void write(const std::string& text) {
        if (fd < 0) return;
        std::string line = text + "\n";
        ssize_t n;
        do n = ::write(fd, line.data(), line.size());
        while (n < 0 && errno == EINTR);
        if (n == (ssize_t)line.size()) return;
        int e = n < 0 ? errno : ENOSPC;
        struct stat st;
        if (n > 0 && fstat(fd, &st) == 0 && st.st_size >= n) (void)!ftruncate(fd, st.st_size - n);
        std::fprintf(stderr, "orv: ORV_REPORT=%s: cannot write: %s; the report stops here\n", path.c_str(),
                     std::strerror(e));
        ::close(fd);
        fd = -1;
    }

    void phase_began(const diagnosis::Phase& p) override {
        json::Writer line = event_line("phase", p.start_ms);
        line.field("phase", diagnosis::phase_name(p.kind));
        if (p.rate) line.field("rate", p.rate);
        write(line.end_object().text());
    }

    void stream_byte(diagnosis::PhaseKind stream, uint64_t bytes) override {
        if (stream != marks_of) {
            marks_of = stream;
            marks = 0;
        }
        uint64_t total = image_total(stream);
        if (total == 0) return;
        int due = (int)(bytes * PROGRESS_MARKS / total);
        if (due > PROGRESS_MARKS) due = PROGRESS_MARKS;
        while (marks < due) {
            ++marks;
            write(event_line("progress", now_ms())
                      .field("phase", diagnosis::phase_name(stream))
                      .field("bytes", bytes)
                      .field("total", total)
                      .field("percent", marks * 100 / PROGRESS_MARKS)
                      .end_object()
                      .text());
        }
    }

    void xoff_ended(diagnosis::PhaseKind during, const diagnosis::XoffSpan& span) override { xoff(during, span); }

    void xoff(diagnosis::PhaseKind during, const diagnosis::XoffSpan& span) {
        json::Writer line = event_line("xoff", span.start_ms);
        line.field("phase", diagnosis::phase_name(during))
            .field("bytes", span.bytes)
            .field("ms", json::fixed(span.ms, 3));
        if (!span.ended) line.field("ended", false);
        write(line.end_object().text());
    }

    double last_byte_ms = 0;
    double now_ms() const { return last_byte_ms; }
};

std::unique_ptr<Report> report;

void tap_byte(const char* line, char direction, uint8_t byte, uint32_t rate, uint64_t t_ns, bool garbled) {
    report->last_byte_ms = ms_of(t_ns);
    report->analyser.byte(line ? line : "", ms_of(t_ns), direction, byte, rate, garbled);
}

void tap_event(const char* line, uint64_t t_ns, const std::string& text) {
    report->analyser.text(line ? line : "", ms_of(t_ns), text);
}

const line::TraceTap TAP = {tap_byte, tap_event};

} // namespace

void report_follow() {
    if (report) return;
    report.reset(new Report);
    report->analyser.set_listener(report.get());
    line::trace_set_tap(&TAP);
    // The UARTs' lines reach the tap whether or not a trace file is written.
    hook_line_trace();
}

void report_open(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& ports, bool run_goes_on) {
    report_follow();
    report->path = path;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !line::fit_for_run_file(st)) {
        std::fprintf(stderr, "orv: ORV_REPORT=%s: %s; %s\n", path.c_str(),
                     fd < 0 ? std::strerror(errno) : "not a regular file: the report goes to a file (or /dev/null)",
                     run_goes_on ? "the run goes on without a report" : "no report is written");
        if (fd >= 0) ::close(fd);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    report->fd = fd;
    // The start line's time is the whole 0 its readers know.
    json::Writer line(json::Escape::AsciiBytes);
    line.begin_object()
        .field("event", "start")
        .field("t_ms", 0)
        .field("version", 1)
        .field("orv_version", version::text())
        .field("pid", getpid())
        .key("args")
        .begin_array();
    for (const std::string& a : args) line.string(a);
    line.end_array().key("ports").begin_object();
    for (const auto& [port, setting] : ports) line.field(port, setting);
    report->write(line.end_object().end_object().text());
}

bool report_active() { return report && report->fd >= 0 && !report->ended; }

std::string report_sentence() { return report ? report->analyser.result().sentence : std::string(); }

diagnosis::Analysis report_end(int exit_code, const std::string& status, const std::string& why, uint64_t t_ns) {
    if (!report) return diagnosis::Analysis{};
    if (report->ended) return report->analyser.result();
    report->ended = true;
    line::trace_set_tap(nullptr);
    // The analysis is told how the run ended, as the trace's end mark says
    // it (whether or not a trace file is written).
    double t = ms_of(t_ns);
    report->analyser.run_ended(t, end_mark(exit_code, why));
    diagnosis::Analysis a = report->analyser.result();
    for (const diagnosis::Stream* s : {&a.loader, &a.code})
        if (!s->xoff.empty() && !s->xoff.back().ended) report->xoff(s->kind, s->xoff.back());
    size_t blanks = status.find_first_not_of(' ');
    std::string shown = blanks == std::string::npos ? std::string() : status.substr(blanks);
    if (t < a.last_ms) t = a.last_ms;
    json::Writer line = event_line("end", t);
    line.field("exit", exit_code)
        .field("ok", exit_code == 0)
        .field("status", shown)
        .field("sentence", a.sentence)
        .field("outcome", diagnosis::outcome_name(a.outcome));
    if (a.flash_erased) line.field("flash_erased", true);
    report->write(line.end_object().text());
    if (report->fd >= 0) ::close(report->fd);
    report->fd = -1;
    return a;
}

std::string end_mark(int exit_code, const std::string& why) {
    // One line, as the trace writes it: the report's analysis reads what
    // orv-trace will.
    std::string one_line = why;
    for (char& c : one_line)
        if (c == '\n' || c == '\r') c = ' ';
    return "end of run: exit " + std::to_string(exit_code) + (why.empty() ? "" : " (" + one_line + ")");
}

std::string final_message(const std::string& output, int exit_code) {
    // Lines as the console shows them: a carriage return starts the line again.
    std::vector<std::string> lines(1);
    for (char c : output) {
        if (c == '\n') lines.emplace_back();
        else if (c == '\r') lines.back().clear();
        else lines.back().push_back(c);
    }
    auto blank = [](const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; };
    // The operator's "no" is followed by the usage text; damaged code by a
    // second line of its own.
    for (size_t i = lines.size(); exit_code == 1 && i-- > 0;)
        if (lines[i] == "Download Aborted by User") return lines[i];
    for (size_t i = lines.size(); i-- > 0;) {
        if (blank(lines[i])) continue;
        if (lines[i] == "Program terminated" && i > 0) return lines[i - 1];
        return lines[i];
    }
    return std::string();
}

} // namespace host
