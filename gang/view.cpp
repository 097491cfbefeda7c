/*
 * Turns the state of the runs into text: live_rows for a terminal, phase_line and result_line for
 * plain output. live_rows picks one layout for the whole table, from the terminal's width and the
 * longest name and result, and lays the header and every row out by it so that the columns line
 * up. redraw then wraps such rows in cursor movements, and needs the number of rows drawn the time
 * before. Nothing is kept between calls.
 */
#include "gang/view.h"

#include <algorithm>
#include <cstdio>

#include "gang/text.h"

namespace gang {

namespace {

// Gives text exactly width columns, cutting or filling with blanks. The fill is counted in
// columns, not bytes, so names with multibyte characters still line up.
std::string pad(const std::string& text, int width) {
    if (width <= 0) return "";
    std::string t = cut(text, (size_t)width);
    size_t have = columns(t);
    return t + std::string((size_t)width > have ? (size_t)width - have : 0, ' ');
}

int percent_shown(const PortRun& r) {
    if (r.finished && r.ok) return 100;
    // The bar is the stream now running: the loader's, then the code's;
    // between them (the restart, the second handshake) it stands empty.
    const std::string& phase = r.report.phase;
    // The percentage counts only when it belongs to the phase's own stream: with phase "code" and
    // stream still "loader" at 100, the bar shows 0 rather than a full download.
    if (phase == "loader" || phase == "code")
        return r.report.stream == phase && r.report.percent > 0 ? r.report.percent : 0;
    if (phase == "config") return 100;
    // A run that failed after its code stream began keeps the percentage it had reached.
    if (r.finished && r.report.stream == "code") return r.report.percent > 0 ? r.report.percent : 0;
    return 0;
}

// Built by appending: g++ 12's Release build takes the same text made with
// operator+ for an overlapping copy.
std::string bar(int percent, int cells) {
    // Rounds down, so the bar is full only at 100: 47 percent of 20 cells gives 9. percent must
    // lie in 0 to 100, or one of the two counts below goes negative.
    int full = percent * cells / 100;
    std::string b = "[";
    b.append((size_t)full, '#');
    b.append((size_t)(cells - full), '.');
    b += ']';
    return b;
}

std::string result_cell(const PortRun& r) {
    if (!r.finished) return "";
    // The note stands under the row where there is room, and in the summary.
    if (r.ok) return r.noted ? "ok, see note" : "ok";
    if (r.stopped) return "stopped";
    return "FAILED " + std::to_string(r.exit_code);
}

constexpr int PHASE_WIDTH = 16; // "handshake-loader"
constexpr int PERCENT_WIDTH = 4;
constexpr int RATE_WIDTH = 6;
constexpr int TIME_WIDTH = 7;
constexpr int PORT_LEAST = 10;
constexpr int BAR_LEAST = 7; // five cells
// A reason takes at most this many lines under its row.
constexpr size_t REASON_LINES = 3;

// The columns at one width: the result always keeps its room; the bar and
// the port's name give way first, then the rate, then the bar goes.
struct Layout {
    // bar counts its two brackets as well as its cells, and 0 means no bar. result starts at the
    // width of its own heading.
    int port = 0, bar = BAR_CELLS + 2, result = 6;
    bool rate = true;
};

Layout layout_for(const std::vector<PortRun>& runs, int width) {
    Layout l;
    int port_want = 4;
    for (const PortRun& r : runs) {
        port_want = std::max(port_want, (int)columns(terminal_text(r.name.shown())));
        l.result = std::max(l.result, (int)result_cell(r).size());
    }
    // What is left for the port and the bar once the fixed columns, each with its blank, are taken
    // off. Width 80 with a 6-wide result leaves 37, so a full 22-wide bar fits beside a name of up
    // to 13 columns.
    int space = width - l.result - (PHASE_WIDTH + 1) - (PERCENT_WIDTH + 1) - (TIME_WIDTH + 1) - (RATE_WIDTH + 1);
    if (port_want + 1 + l.bar + 1 <= space) {
        l.port = port_want;
        return l;
    }
    // The first pass shrinks the bar and name with the rate in place, the second without it. Width
    // 60, a 10-column name and a 6-wide result leave 17: the bar falls to 7 and the name would get
    // 8, too few. Dropping the rate makes it 24, which gives the name its 10 and the bar 12.
    for (int pass = 0; pass < 2; ++pass) {
        l.bar = std::min(BAR_CELLS + 2, std::max(BAR_LEAST, space - port_want - 2));
        l.port = std::min(port_want, space - l.bar - 2);
        if (l.port >= std::min(port_want, PORT_LEAST)) return l;
        if (!l.rate) break;
        l.rate = false;
        space += RATE_WIDTH + 1;
    }
    l.bar = 0;
    // May still be wider than the terminal; line_of cuts the finished line.
    l.port = std::max(1, space - 1);
    return l;
}

std::string line_of(const Layout& l, const std::string& port, const std::string& phase, const std::string& progress,
                    const std::string& percent, const std::string& rate, const std::string& time,
                    const std::string& result, int width) {
    char number[16];
    std::snprintf(number, sizeof number, "%*s", PERCENT_WIDTH, percent.c_str());
    // Shortened before padding, so a long name loses its middle and keeps both ends.
    std::string line = pad(elide_middle(port, (size_t)l.port), l.port) + " " + pad(phase, PHASE_WIDTH) + " ";
    if (l.bar > 0) line += pad(progress, l.bar) + " ";
    line += number;
    line += " ";
    if (l.rate) {
        std::snprintf(number, sizeof number, "%*s", RATE_WIDTH, rate.c_str());
        line += number;
        line += " ";
    }
    line += pad(time, TIME_WIDTH) + " " + result;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return cut(line, width > 0 ? (size_t)width : 0);
}

std::string row(const Layout& l, const PortRun& r, double now_ms, int width) {
    int percent = percent_shown(r);
    return line_of(l, terminal_text(r.name.shown()), phase_label(r), l.bar > 0 ? bar(percent, l.bar - 2) : "",
                   std::to_string(percent) + "%", r.report.rate > 0 ? std::to_string(r.report.rate) : "-",
                   clock_text(r.elapsed_ms(now_ms)), result_cell(r), width);
}

// A failed run's reason (or a good run's note) under its row, wrapped at
// word boundaries.
std::vector<std::string> reason_lines(const PortRun& r, int width) {
    // The width test also keeps the subtractions below from wrapping round, as they are unsigned.
    if (!r.finished || r.stopped || (r.ok && !r.noted) || r.sentence.empty() || width <= 8) return {};
    std::vector<std::string> lines = wrap_words(terminal_text(r.sentence), (size_t)width - 4);
    if (lines.size() > REASON_LINES) {
        lines.resize(REASON_LINES);
        std::string& last = lines.back();
        // Four columns go to the indent and three to the dots: at width 80 the text is cut to 73,
        // and the line comes to 80 again.
        last = cut(last, (size_t)width - 7) + "...";
    }
    for (std::string& l : lines) l = "    " + l;
    return lines;
}

} // namespace

std::string clock_text(double ms) {
    long s = ms < 0 ? 0 : (long)(ms / 1000.0);
    char buf[32];
    // Whole seconds, rounded down: 3725 s gives 1:02:05, and 65 s gives 1:05.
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
    Layout l = layout_for(runs, width);
    std::vector<std::string> rows;
    rows.push_back(line_of(l, "port", "phase", "progress", "%", "bit/s", "time", "result", width));
    // One line goes to the header and one to the cursor, which redraw leaves below the last row;
    // without that spare line the terminal would scroll.
    size_t room = height > 2 ? (size_t)(height - 2) : 1;
    std::vector<std::vector<std::string>> reasons;
    size_t with_reasons = 0;
    for (const PortRun& r : runs) {
        reasons.push_back(reason_lines(r, width));
        with_reasons += 1 + reasons.back().size();
    }
    // Every row before any reason: the reasons go when they would push rows out.
    bool reasons_shown = with_reasons <= room;
    // When the ports do not fit, one row is kept for the count of the rest: 12 ports at height 10
    // have room for 8, so 7 are shown and the last row speaks for 5.
    size_t shown = runs.size() <= room ? runs.size() : room - 1;
    for (size_t i = 0; i < shown; ++i) {
        rows.push_back(row(l, runs[i], now_ms, width));
        if (reasons_shown) rows.insert(rows.end(), reasons[i].begin(), reasons[i].end());
    }
    if (shown < runs.size()) {
        size_t running = 0, good = 0, bad = 0;
        for (size_t i = shown; i < runs.size(); ++i) {
            if (!runs[i].finished) ++running;
            else if (runs[i].ok) ++good;
            else ++bad;
        }
        rows.push_back(cut("... " + std::to_string(runs.size() - shown) + " more ports: " + std::to_string(running) +
                               " running, " + std::to_string(good) + " ok, " + std::to_string(bad) + " failed",
                           (size_t)width));
    }
    return rows;
}

std::string redraw(const std::vector<std::string>& rows, int drawn_before) {
    std::string out;
    // Movement is relative, so nothing else may be written to the terminal between two drawings.
    if (drawn_before > 0) out += "\r\x1b[" + std::to_string(drawn_before) + "A";
    for (const std::string& r : rows) out += "\r" + r + "\x1b[K\n";
    for (int extra = (int)rows.size(); extra < drawn_before; ++extra) out += "\r\x1b[K\n";
    // Goes back over the blanked rows: after 9 rows, a drawing of 6 blanks 3 and moves up 3, so
    // the next call can count from 6.
    if (drawn_before > (int)rows.size()) out += "\x1b[" + std::to_string(drawn_before - (int)rows.size()) + "A";
    return out;
}

namespace {

std::string time_of(const PortRun& r, double wall_ms) {
    char t[32];
    // The report's own time wins as soon as it has started; wall_ms only stands in before that.
    std::snprintf(t, sizeof t, "%8.1f s", (r.report.started ? r.report.t_ms : wall_ms) / 1000.0);
    return t;
}

} // namespace

std::string phase_line(const PortRun& r) {
    // With no report yet the line shows 0.0 s.
    std::string line = time_of(r, 0) + "  " + terminal_text(r.name.shown()) + "  " + phase_label(r);
    if (r.report.rate > 0) line += " at " + std::to_string(r.report.rate) + " bit/s";
    return line;
}

std::string result_line(const PortRun& r) {
    std::string line = time_of(r, r.elapsed_ms(r.end_ms)) + "  " + terminal_text(r.name.shown()) + "  ";
    if (r.ok) line += "ok: " + terminal_text(r.sentence);
    else
        line += std::string(r.stopped ? "stopped" : "FAILED") + " (exit " + std::to_string(r.exit_code) +
                "): " + terminal_text(r.sentence);
    return line;
}

} // namespace gang
