/*
 * Turns the state of port runs into text and returns it as strings; nothing here writes to a
 * terminal or changes a run. For a live screen, live_rows builds a header and rows through
 * line_of, which gives them the same columns, and redraw wraps such rows in the escape sequences
 * that replace the last drawing. For plain logs, phase_line and result_line format one run each.
 * The caller keeps the count of rows last drawn and hands it to redraw.
 */
#include "gang/view.h"

#include <cstdio>

namespace gang {

namespace {

// Cuts text to width columns. The view's own text is ASCII; a port's name
// or a sentence may not be, so a cut never splits a UTF-8 sequence and
// columns are counted by characters.
std::string fit(const std::string& text, int width) {
    if (width <= 0) return "";
    int columns = 0;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = (unsigned char)text[i];
        // The lead byte alone gives the length of the sequence, so i moves by whole characters.
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (columns + 1 > width) break;
        i += n;
        ++columns;
    }
    // A sequence cut short at the end of the text can carry i past it, hence the clamp.
    return text.substr(0, i > text.size() ? text.size() : i);
}

std::string pad(const std::string& text, int width) {
    std::string t = fit(text, width);
    int columns = 0;
    // Continuation bytes (10xxxxxx) take no column of their own.
    for (unsigned char c : t)
        if ((c & 0xC0) != 0x80) ++columns;
    return t + std::string(width > columns ? (size_t)(width - columns) : 0, ' ');
}

// The port's name, its end kept when it is too long (a device's last part
// tells ports apart).
std::string port_cell(const std::string& port, int width) {
    if ((int)port.size() <= width) return pad(port, width);
    // A 30-character ASCII name in 22 columns becomes "~" and its last 21 characters.
    return pad("~" + port.substr(port.size() - (size_t)(width - 1)), width);
}

int percent_shown(const PortRun& r) {
    if (r.finished && r.ok) return 100;
    // The bar is the stream now running: the loader's, then the code's;
    // between them (the restart, the second handshake) it stands empty.
    const std::string& phase = r.report.phase;
    if (phase == "loader" || phase == "code")
        return r.report.stream == phase && r.report.percent > 0 ? r.report.percent : 0;
    if (phase == "config") return 100;
    // A run that failed after its code stream keeps the percentage that stream reached.
    if (r.finished && r.report.stream == "code") return r.report.percent > 0 ? r.report.percent : 0;
    return 0;
}

// Built by appending: g++ 12's Release build takes the same text made with
// operator+ for an overlapping copy.
std::string bar(int percent) {
    // Rounds down: 47 percent fills 9 of the 20 cells, and the last cell fills only at 100.
    int full = percent * BAR_CELLS / 100;
    std::string b = "[";
    b.append((size_t)full, '#');
    b.append((size_t)(BAR_CELLS - full), '.');
    b += ']';
    return b;
}

std::string result_cell(const PortRun& r) {
    if (!r.finished) return "";
    if (r.ok) return "ok";
    if (r.stopped) return "stopped";
    return r.status.empty() ? "exit " + std::to_string(r.exit_code) : r.status;
}

constexpr int PORT_WIDTH = 22;
constexpr int PHASE_WIDTH = 16;

constexpr int TIME_WIDTH = 7;

// The columns before the result take 83 characters, so a narrow terminal loses the result first.
std::string line_of(const std::string& port, const std::string& phase, const std::string& progress,
                    const std::string& percent, const std::string& rate, const std::string& time,
                    const std::string& result, int width) {
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%4s %6s", percent.c_str(), rate.c_str());
    std::string line = port_cell(port, PORT_WIDTH) + " " + pad(phase, PHASE_WIDTH) + " " +
                       pad(progress, BAR_CELLS + 2) + " " + numbers + " " + pad(time, TIME_WIDTH) + " " + result;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return fit(line, width);
}

std::string row(const PortRun& r, double now_ms, int width) {
    // Worked out once, so that the bar and the number beside it agree.
    int percent = percent_shown(r);
    return line_of(r.port, phase_label(r), bar(percent), std::to_string(percent) + "%",
                   r.report.rate > 0 ? std::to_string(r.report.rate) : "-", clock_text(r.elapsed_ms(now_ms)),
                   result_cell(r), width);
}

} // namespace

std::string clock_text(double ms) {
    // A negative time shows as 0:00; 3,725,000 ms gives 1:02:05.
    long s = ms < 0 ? 0 : (long)(ms / 1000.0);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string phase_label(const PortRun& r) {
    // The end is tested first, since the report may still hold the last phase it named.
    if (r.finished) return r.ok ? "done" : r.stopped ? "stopped" : "failed";
    if (!r.report.phase.empty()) return r.report.phase;
    return "starting";
}

std::vector<std::string> live_rows(const std::vector<PortRun>& runs, double now_ms, int width, int height) {
    std::vector<std::string> rows;
    rows.push_back(line_of("port", "phase", "progress", "%", "bit/s", "time", "result", width));
    // One row is the header's and one is left for the cursor, which redraw leaves below the last
    // row.
    size_t room = height > 2 ? (size_t)(height - 2) : 1;
    // When the runs do not fit, one row goes to the summary: at height 24, 30 runs give 21 rows
    // and "9 more ports".
    size_t shown = runs.size() <= room ? runs.size() : room - 1;
    for (size_t i = 0; i < shown; ++i) rows.push_back(row(runs[i], now_ms, width));
    if (shown < runs.size()) {
        size_t running = 0, good = 0, bad = 0;
        // A finished run that is not ok counts as failed here, a stopped one too.
        for (size_t i = shown; i < runs.size(); ++i) {
            if (!runs[i].finished) ++running;
            else if (runs[i].ok) ++good;
            else ++bad;
        }
        rows.push_back(fit("... " + std::to_string(runs.size() - shown) + " more ports: " + std::to_string(running) +
                               " running, " + std::to_string(good) + " ok, " + std::to_string(bad) + " failed",
                           width));
    }
    return rows;
}

std::string redraw(const std::vector<std::string>& rows, int drawn_before) {
    std::string out;
    if (drawn_before > 0) out += "\r\x1b[" + std::to_string(drawn_before) + "A";
    for (const std::string& r : rows) out += "\r" + r + "\x1b[K\n";
    for (int extra = (int)rows.size(); extra < drawn_before; ++extra) out += "\r\x1b[K\n";
    // With 5 rows before and 3 now, the cursor has gone down 5 lines and comes back up 2, so the
    // next call can count from the 3 rows.
    if (drawn_before > (int)rows.size()) out += "\x1b[" + std::to_string(drawn_before - (int)rows.size()) + "A";
    return out;
}

namespace {

std::string time_of(const PortRun& r, double wall_ms) {
    char t[32];
    // The report's clock wins once it has started; wall_ms is only the fallback.
    std::snprintf(t, sizeof t, "%8.1f s", (r.report.started ? r.report.t_ms : wall_ms) / 1000.0);
    return t;
}

} // namespace

std::string phase_line(const PortRun& r) {
    std::string line = time_of(r, 0) + "  " + r.port + "  " + phase_label(r);
    if (r.report.rate > 0) line += " at " + std::to_string(r.report.rate) + " bit/s";
    return line;
}

std::string result_line(const PortRun& r) {
    std::string line = time_of(r, r.elapsed_ms(r.end_ms)) + "  " + r.port + "  ";
    if (r.ok) line += "ok: " + r.sentence;
    else
        line += std::string(r.stopped ? "stopped" : "FAILED") + " (exit " + std::to_string(r.exit_code) +
                "): " + r.sentence;
    return line;
}

} // namespace gang
