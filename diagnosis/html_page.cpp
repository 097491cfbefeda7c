// The page is written here as plain HTML and SVG: the drawing is a few
// dozen rectangles, one path of byte bins and some text on one linear time
// axis, and a page without script can forbid script outright (its content
// security policy does), so text from the trace can never run as code even
// where an escape were missed.
#include "diagnosis/html_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "diagnosis/output.h"
#include "diagnosis/sentence.h"
#include "diagnosis/wire.h"
#include "version/version.h"

namespace diagnosis {

namespace {

// The timeline's drawing area, in SVG user units (the page scales it).
constexpr double WIDTH = 1000;
// The strip left of 116 holds the row labels, which are anchored at their end at PLOT_LEFT - 8 and
// grow leftwards. A longer lane label needs a larger value here. The plot itself is 986 - 116 =
// 870 units wide.
constexpr double PLOT_LEFT = 116;
constexpr double PLOT_RIGHT = WIDTH - 14;
constexpr double PHASE_Y = 20, PHASE_H = 22;
// Labels of phases too narrow for their own, in rows under the phases:
// enough rows for the four short phases at the start of a download.
constexpr double SMALL_LABEL_Y = 53, SMALL_LABEL_ROW = 10;
// The rows sit at y 53, 63, 73 and 83, between the phases' lower edge at 42 and the PC lane's top
// at 92. A fifth row at 93 would run into the lane.
constexpr int SMALL_LABEL_ROWS = 4;
// The bands are placed by hand from top to bottom: lanes at 92 to 148 and 160 to 216, rates at 228
// to 248, the axis at 258 with its labels at 275, inside HEIGHT. Moving or growing one means
// moving those below it.
constexpr double LANE_PC_Y = 92, LANE_MODEM_Y = 160, LANE_H = 56;
constexpr double RATE_Y = 228, RATE_H = 20;
constexpr double AXIS_Y = 258;
constexpr double HEIGHT = 282;
constexpr double CHAR_W = 6.4; // an estimate of a label character's width
constexpr double MIN_TICK = 5; // a bin with any byte shows at least this high

// Three decimals keep a time to the microsecond, while coord needs only a tenth of a drawing unit,
// which also keeps the markup short.
std::string ms(double v) { return fixed(v, 3) + " ms"; }
std::string coord(double v) { return fixed(v, 1); }

// The length of these labels decides in draw_phases whether they fit inside their phase. There is
// no default case, so a compiler can warn about a kind that is added and not named here.
const char* phase_label(PhaseKind kind) {
    switch (kind) {
    case PhaseKind::HandshakeLoader: return "handshake (loader)";
    case PhaseKind::Loader: return "loader";
    case PhaseKind::ResetWait: return "restart";
    case PhaseKind::HandshakeCode: return "handshake (code)";
    case PhaseKind::Code: return "modem code";
    case PhaseKind::Config: return "configuration";
    }
    return "?";
}

// Both handshakes share a colour, so only their label and title tell them apart.
const char* phase_colour(PhaseKind kind) {
    switch (kind) {
    case PhaseKind::HandshakeLoader:
    case PhaseKind::HandshakeCode: return "#7b8fb0";
    case PhaseKind::Loader: return "#4f9e9a";
    case PhaseKind::ResetWait: return "#a3a3a3";
    case PhaseKind::Code: return "#5c9f55";
    case PhaseKind::Config: return "#9a78b8";
    }
    return "#a3a3a3";
}

const char* rate_colour(uint32_t rate) {
    switch (rate) {
    case 9600: return "#e0a43a";
    case 19200: return "#c77dba";
    case 38400: return "#7fa7d6";
    case 57600: return "#4a86c5";
    case 115200: return "#2f9f7f";
    default: return "#9c9c9c";
    }
}

// Failure is defined by exclusion: an outcome added later counts as failed until it is listed
// here. The answer sets the sentence's colour, the mark in the timeline and the "went wrong at"
// row, so the three agree.
bool failed(Outcome o) { return o != Outcome::Success && o != Outcome::NoDownload && o != Outcome::Incomplete; }

// Linear time to x over the plot.
struct Scale {
    // t1 must be greater than t0, since x divides by their difference; timeline sees to that.
    // Times outside the range are clamped to the plot's edge. With t0 = 0 and t1 = 1000, a time of
    // 250 gives 116 + 0.25 * 870 = 333.5.
    double t0, t1;
    double x(double t) const {
        double f = (t - t0) / (t1 - t0);
        f = std::clamp(f, 0.0, 1.0);
        return PLOT_LEFT + f * (PLOT_RIGHT - PLOT_LEFT);
    }
};

// Axis steps of 1, 2 or 5 times a power of ten, about eight over the span.
double axis_step(double span) {
    // The span must be positive for the logarithm. A span of 3000 gives raw 375 and power 100; 100
    // and 200 are too small, so the step is 500. A span of 6000 gives raw 750, above 5 * 100, and
    // falls through to 1000. As the step is at least an eighth of the span, no more than nine
    // ticks fit.
    double raw = span / 8;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    return 10 * power;
}

std::string axis_label(double t, double step) {
    // The step, not the time, picks the unit, so all labels of one axis share it and have the same
    // number of decimals.
    if (step >= 1000) return fixed(t / 1000, step >= 10000 || std::fmod(step, 1000) == 0 ? 0 : 1) + " s";
    // Below 1 ms there are as many decimals as the step needs: for 0.2, -log10 is about 0.7,
    // rounded up to 1, so a tick reads like 0.4 ms.
    int decimals = step >= 1 ? 0 : (int)std::ceil(-std::log10(step));
    return fixed(t, decimals) + " ms";
}

void text_at(std::string& out, double x, double y, const std::string& text, const char* cls,
             const char* anchor = "start") {
    // The text is escaped here, so callers pass it plain; escaping it before would show the
    // references themselves. The class and anchor go in as they are and must be constants. y is
    // the text's baseline, not its top.
    out += "<text x=\"" + coord(x) + "\" y=\"" + coord(y) + "\" class=\"" + cls + "\" text-anchor=\"" + anchor + "\">" +
           html_escape(text) + "</text>\n";
}

void rect(std::string& out, double x, double y, double w, double h, const std::string& attributes,
          const std::string& title) {
    // The attributes are inserted unescaped, so they must be finished markup from constants. A
    // negative width is an error in SVG, hence the floor at 0.
    out += "<rect x=\"" + coord(x) + "\" y=\"" + coord(y) + "\" width=\"" + coord(std::max(w, 0.0)) + "\" height=\"" +
           coord(h) + "\" " + attributes + ">";
    // A title element inside a shape is what browsers show as its tooltip; it carries the exact
    // figures that the drawing rounds.
    if (!title.empty()) out += "<title>" + html_escape(title) + "</title>";
    out += "</rect>\n";
}

void draw_phases(std::string& out, const Analysis& a, const Scale& s) {
    out += "<g id=\"phases\">\n";
    // For each row of small labels, the x where its last label ends. The start value lies far left
    // of the plot, so the first label fits in any row.
    double small_end[SMALL_LABEL_ROWS];
    for (double& end : small_end) end = -1e9;
    for (const Phase& p : a.phases) {
        double x0 = s.x(p.start_ms), x1 = s.x(p.end_ms);
        // A phase shorter than a unit is still drawn one unit wide, or it would vanish from a long
        // trace.
        double w = std::max(x1 - x0, 1.0);
        std::string title = std::string(phase_label(p.kind)) + ": " + ms(p.start_ms) + " to " + ms(p.end_ms);
        rect(out, x0, PHASE_Y, w, PHASE_H, std::string("class=\"phase\" fill=\"") + phase_colour(p.kind) + "\"", title);
        // Phase boundaries run down through the lanes.
        out += "<line x1=\"" + coord(x0) + "\" y1=\"" + coord(PHASE_Y + PHASE_H) + "\" x2=\"" + coord(x0) + "\" y2=\"" +
               coord(RATE_Y + RATE_H) + "\" class=\"boundary\"/>\n";
        std::string label = phase_label(p.kind);
        // The estimated width with 4 units of space on either side. "loader" needs 6 * 6.4 + 8 =
        // 46.4 units; in a narrower phase its label goes to the rows below.
        double need = (double)label.size() * CHAR_W + 8;
        if (need <= w) {
            text_at(out, x0 + w / 2, PHASE_Y + 15, label, "phase-label", "middle");
            continue;
        }
        // Where the label would run past the plot it ends there instead.
        double at = std::min(x0 + 2, PLOT_RIGHT - need);
        // The label takes the first row whose last label ends at or before its start. One end per
        // row is enough as long as the phases come in time order. When all four rows are taken the
        // label is left out, and the phase's tooltip still names it.
        for (int row = 0; row < SMALL_LABEL_ROWS; ++row) {
            if (at < small_end[row]) continue;
            text_at(out, at, SMALL_LABEL_Y + row * SMALL_LABEL_ROW, label, "small-label");
            small_end[row] = at + need;
            break;
        }
    }
    out += "</g>\n";
}

// One lane's bins as a single path: a bar per bin with bytes in it, its
// height the share of the bin's time the line could carry that it did.
void draw_lane(std::string& out, const char* id, const char* label, double y, const std::vector<uint64_t>& bins,
               const Activity& act, uint32_t rate, const Scale& s, const std::string& behind_ticks) {
    uint64_t total = 0, most = 0;
    for (uint64_t c : bins) {
        total += c;
        most = std::max(most, c);
    }
    // The bytes the line could carry in one bin at this rate; the 1000 turns milliseconds into
    // seconds. At ten bits a character, a bin of 100 ms at 115200 would hold 1152. Without a known
    // rate the fullest bin becomes the measure, so bars then compare only with each other within
    // their lane.
    double capacity = rate ? act.bin_ms * rate / (wire::BITS_PER_CHARACTER * 1000.0) : (double)most;
    out += std::string("<g class=\"lane\" id=\"") + id + "\">\n";
    rect(out, PLOT_LEFT, y, PLOT_RIGHT - PLOT_LEFT, LANE_H, "class=\"lane-ground\"", "");
    text_at(out, PLOT_LEFT - 8, y + LANE_H / 2 - 2, label, "lane-label", "end");
    text_at(out, PLOT_LEFT - 8, y + LANE_H / 2 + 12, grouped(total) + " bytes", "lane-note", "end");
    // SVG paints in document order, so this must come after the lane's ground and before the path:
    // earlier it would be covered, later it would cover the bytes.
    out += behind_ticks;
    std::string d;
    for (size_t i = 0; i < bins.size(); ++i) {
        // Empty bins add nothing to the path, so silence stays blank and is not raised to
        // MIN_TICK.
        if (bins[i] == 0) continue;
        // Both edges are computed from the bin's index, so neighbouring bars meet exactly and no
        // rounding error builds up along the lane.
        double x0 = s.x(act.origin_ms + (double)i * act.bin_ms);
        double x1 = s.x(act.origin_ms + (double)(i + 1) * act.bin_ms);
        // A bin can count more than the computed capacity; the cap keeps its bar inside the lane.
        // A half full bin is 0.5 * 54 = 27 units high, and one at 2 percent is raised from about 1
        // to MIN_TICK.
        double share = capacity > 0 ? std::min(1.0, (double)bins[i] / capacity) : 1.0;
        double h = std::max(MIN_TICK, share * (LANE_H - 2));
        double w = std::max(x1 - x0, 0.8);
        // One closed bar: from its top left corner right, down to the lane's floor, back left and
        // closed. Putting all bars in one path costs far less markup than an element for each bin.
        char bar[160];
        std::snprintf(bar, sizeof bar, "M%.1f %.1fh%.1fv%.1fh-%.1fz", x0, y + LANE_H - h, w, h, w);
        d += bar;
    }
    if (!d.empty()) out += "<path class=\"ticks\" d=\"" + d + "\"/>\n";
    out += "</g>\n";
}

// XOFF spans, shaded behind the PC's bytes (the PC is the one held); spans
// that fall in the same pixel are drawn as one, so their number cannot
// swell the page.
std::string xoff_spans(const Analysis& a, const Scale& s) {
    std::string out;
    // One drawn rectangle and the spans behind it. first_ms and bytes belong to the first span and
    // appear in the title, bytes only while that span stands alone; held_ms is the sum of the real
    // durations, not of the drawn widths.
    struct Merged {
        double x0, x1, held_ms;
        uint64_t spans;
        bool open;
        double first_ms;
        uint64_t bytes;
    };
    std::vector<Merged> merged;
    // Only the last rectangle is looked at for merging, so the spans must come in time order: the
    // loader's stream first, then the code's.
    for (const Stream* st : {&a.loader, &a.code}) {
        for (const XoffSpan& x : st->xoff) {
            // A span is at least 1.5 units wide, so even a very short hold can be seen.
            double x0 = s.x(x.start_ms), x1 = std::max(s.x(x.start_ms + x.ms), x0 + 1.5);
            // A span joins the last one if it starts no more than half a unit after its right
            // edge. One at 300 covers up to 301.5, so a next one at 301.8 is merged and one at
            // 302.1 is not. Ended and open spans stay apart because they differ in colour and
            // title.
            if (!merged.empty() && x0 <= merged.back().x1 + 0.5 && merged.back().open == !x.ended) {
                Merged& m = merged.back();
                m.x1 = std::max(m.x1, x1);
                m.held_ms += x.ms;
                ++m.spans;
                continue;
            }
            merged.push_back(Merged{.x0 = x0,
                                    .x1 = x1,
                                    .held_ms = x.ms,
                                    .spans = 1,
                                    .open = !x.ended,
                                    .first_ms = x.start_ms,
                                    .bytes = x.bytes});
        }
    }
    out += "<g id=\"xoff\">\n";
    for (const Merged& m : merged) {
        std::string title = m.spans == 1 ? "XOFF at " + ms(m.first_ms) + " after " + grouped(m.bytes) +
                                               " bytes: held " + fixed(m.held_ms, 1) + " ms"
                                         : grouped(m.spans) + " XOFF spans from " + ms(m.first_ms) + ": held " +
                                               fixed(m.held_ms, 1) + " ms in all";
        if (m.open) title += ", still held when the trace ends";
        rect(out, m.x0, LANE_PC_Y, m.x1 - m.x0, LANE_H, m.open ? "class=\"xoff open\"" : "class=\"xoff\"", title);
    }
    out += "</g>\n";
    return out;
}

void draw_rates(std::string& out, const Analysis& a, const Scale& s) {
    out += "<g id=\"rate-band\">\n";
    text_at(out, PLOT_LEFT - 8, RATE_Y + 14, "PC's rate", "lane-label", "end");
    // A copy, since an entry may be added below while the analysis stays as it is.
    std::vector<RateChange> rates = a.rates;
    std::string note;
    // With no change recorded but a rate known, one band runs over the whole plot, and its title
    // says where the rate came from.
    if (rates.empty() && a.rate) {
        rates.push_back(RateChange{s.t0, a.rate});
        note = " (the operator's rate: the trace does not say when it changed)";
    }
    // A list that has reached its limit may lack later changes, so how long its last rate held is
    // not known.
    bool cut = a.rates.size() >= MAX_RATES_KEPT;
    for (size_t i = 0; i < rates.size(); ++i) {
        // A change from before the first event starts at the plot's left edge, and the title names
        // that time too.
        double from = std::max(rates[i].t_ms, s.t0);
        // A rate holds until the next change, and the last one to the end of the plot. When the
        // list was cut, the last one ends where it starts and shows as a sliver one unit wide, so
        // the band does not claim a rate for the rest.
        double to = i + 1 < rates.size() ? rates[i + 1].t_ms : cut ? from : s.t1;
        double x0 = s.x(from), x1 = s.x(to);
        std::string label = grouped(rates[i].rate);
        std::string title = "the PC at " + label + " bit/s from " + ms(from) + note;
        rect(out, x0, RATE_Y, std::max(x1 - x0, 1.0), RATE_H,
             std::string("class=\"rate\" fill=\"") + rate_colour(rates[i].rate) + "\"", title);
        // A label that does not fit is left out rather than moved: one of seven characters needs 7
        // * 6.4 + 6 = 50.8 units. The rate can still be read in the tooltip.
        if ((double)label.size() * CHAR_W + 6 <= x1 - x0)
            text_at(out, (x0 + x1) / 2, RATE_Y + 14, label, "rate-label", "middle");
    }
    out += "</g>\n";
}

void draw_axis(std::string& out, const Scale& s) {
    out += "<g id=\"axis\">\n<line x1=\"" + coord(PLOT_LEFT) + "\" y1=\"" + coord(AXIS_Y) + "\" x2=\"" +
           coord(PLOT_RIGHT) + "\" y2=\"" + coord(AXIS_Y) + "\" class=\"axis\"/>\n";
    double step = axis_step(s.t1 - s.t0);
    // Counted, not summed: far from zero a small step can be lost in a sum.
    double first = std::ceil(s.t0 / step);
    // The first tick is the first multiple of the step at or after t0: from 1234 with a step of
    // 500, ceil(2.468) = 3 gives 1500. The count to 12 is only an upper bound, as the break ends
    // the loop at the plot's end.
    for (int k = 0; k <= 12; ++k) {
        double t = (first + k) * step;
        // The small allowance keeps a tick that falls exactly on t1 but was rounded just above it.
        if (t > s.t1 + step * 1e-9) break;
        double x = s.x(t);
        out += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(AXIS_Y) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(AXIS_Y + 5) + "\" class=\"axis\"/>\n";
        text_at(out, x, AXIS_Y + 17, axis_label(t, step), "axis-label", "middle");
    }
    out += "</g>\n";
}

void draw_end_mark(std::string& out, const Analysis& a, const Scale& s) {
    bool wrong = failed(a.outcome);
    // A success or a trace without a download gets no mark. An incomplete one gets a neutral mark
    // in place of the red one.
    if (!wrong && a.outcome != Outcome::Incomplete) return;
    // failed_ms serves both marks: for an incomplete trace it places the line labelled "trace
    // ends".
    double x = s.x(a.failed_ms);
    const char* label = wrong ? "went wrong here" : "trace ends";
    out += std::string("<g id=\"") + (wrong ? "failure" : "trace-end") + "\">\n<line x1=\"" + coord(x) + "\" y1=\"" +
           coord(PHASE_Y - 4) + "\" x2=\"" + coord(x) + "\" y2=\"" + coord(RATE_Y + RATE_H + 4) + "\" class=\"" +
           (wrong ? "failure" : "ending") + "\"><title>" + html_escape(ms(a.failed_ms) + ": " + a.sentence) +
           "</title></line>\n";
    // The label goes right of the line unless it would leave the drawing. "went wrong here" needs
    // 15 * 6.4 + 6 = 102 units, so from x = 898 on it is put to the left, anchored at its end.
    bool room_right = x + (double)std::char_traits<char>::length(label) * CHAR_W + 6 < WIDTH;
    text_at(out, room_right ? x + 4 : x - 4, PHASE_Y - 7, label, wrong ? "failure-label" : "ending-label",
            room_right ? "start" : "end");
    out += "</g>\n";
}

std::string timeline(const Analysis& a) {
    Scale s{a.first_ms, a.last_ms};
    // A trace with a single event has no span, and Scale and axis_step both need a positive one,
    // so at least 1 ms is shown. Written as a negation, the test also catches a span that is not a
    // number.
    if (!(s.t1 - s.t0 >= 1)) s.t1 = s.t0 + 1;
    std::string out = "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + coord(WIDTH) + " " +
                      coord(HEIGHT) + "\" role=\"img\" aria-label=\"the line over time\">\n";
    draw_phases(out, a, s);
    text_at(out, PLOT_LEFT - 8, PHASE_Y + 15, "phase", "lane-label", "end");
    // Stands in for both lanes' bins when there is no bin width to place them by. As a static it
    // can be passed by reference, and the lanes are still drawn, empty.
    static const std::vector<uint64_t> none;
    const Activity& act = a.activity;
    draw_lane(out, "lane-pc", "PC \u2192 modem", LANE_PC_Y, act.bin_ms > 0 ? act.pc : none, act, a.rate, s,
              xoff_spans(a, s));
    draw_lane(out, "lane-modem", "modem \u2192 PC", LANE_MODEM_Y, act.bin_ms > 0 ? act.modem : none, act, a.rate, s,
              "");
    draw_rates(out, a, s);
    draw_axis(out, s);
    // Drawn last so that the mark lies on top of the phases, lanes and rates it crosses.
    draw_end_mark(out, a, s);
    out += "</svg>\n";
    return out;
}

// Escapes both cells, so callers pass plain text.
void row(std::string& out, const std::string& name, const std::string& value) {
    out += "<tr><th>" + html_escape(name) + "</th><td>" + html_escape(value) + "</td></tr>\n";
}

std::string summary(const Analysis& a, const std::string& source) {
    std::string out = "<table class=\"facts\" id=\"summary\">\n";
    row(out, "trace", source);
    // With no end known there are no line events, so the line and its times would mean nothing and
    // their rows are left out.
    if (a.end != End::Unknown) {
        row(out, "line", a.line + ", traced by " + (a.end == End::Pc ? "orv (the PC)" : "orv-modem (the modem)"));
        row(out, "time",
            ms(a.first_ms) + " to " + ms(a.last_ms) + " (" + fixed((a.last_ms - a.first_ms) / 1000, 1) + " s)");
    }
    // Skipped lines and events on other lines are named only when there are some, so a plain trace
    // gets a short row.
    row(out, "events",
        grouped(a.trace_lines) + " trace lines" +
            (a.foreign_lines ? ", " + grouped(a.foreign_lines) + " other lines skipped" : "") +
            (a.other_line_events ? ", " + grouped(a.other_line_events) + " events on other lines" : ""));
    if (a.rate) row(out, "rate", grouped(a.rate) + " bit/s");
    row(out, "bytes", grouped(a.bytes_pc) + " from the PC, " + grouped(a.bytes_modem) + " from the modem");
    if (a.overruns || a.garbled)
        row(out, "damage", grouped(a.overruns) + " receiver overruns, " + grouped(a.garbled) + " bytes garbled");
    row(out, "outcome",
        std::string(outcome_name(a.outcome)) + (a.pass ? " (pass " + std::to_string(a.pass) + ")" : ""));
    if (a.end != End::Unknown && !a.end_seen)
        row(out, "end of run", "not in the trace: it ends during " + ends_during(a));
    // A negative status means that no exit code is known; 0 is a real one and is shown.
    if (a.status >= 0) row(out, "exit code at the PC", std::to_string(a.status));
    if (failed(a.outcome)) row(out, "went wrong at", ms(a.failed_ms));
    out += "</table>\n";
    return out;
}

std::string phases_table(const Analysis& a) {
    // Returning nothing drops the heading with the table, so render_html can append the result
    // without a test. The other tables do the same.
    if (a.phases.empty()) return "";
    std::string out = "<h2>Phases</h2>\n<table id=\"phase-table\">\n<tr><th>phase</th><th>from</th><th>to</th>"
                      "<th>lasted</th><th>rate</th></tr>\n";
    for (const Phase& p : a.phases)
        out += std::string("<tr><td><span class=\"swatch\" style=\"background:") + phase_colour(p.kind) + "\"></span>" +
               phase_label(p.kind) + "</td><td>" + ms(p.start_ms) + "</td><td>" + ms(p.end_ms) + "</td><td>" +
               fixed((p.end_ms - p.start_ms) / 1000, 3) + " s</td><td>" + rate_or_unknown(p.rate) + "</td></tr>\n";
    return out + "</table>\n";
}

std::string streams_table(const Analysis& a) {
    if (!a.loader.seen && !a.code.seen) return "";
    std::string out = "<h2>Streams</h2>\n<table id=\"stream-table\">\n<tr><th>stream</th><th>bytes</th><th>records</th>"
                      "<th>rate</th><th>line in use</th><th>XOFF spans</th><th>held</th><th>longest gap</th>"
                      "<th>verdict</th></tr>\n";
    // The pointers refer to the analysis' own members, so comparing addresses below tells which
    // stream a row is for.
    for (const Stream* st : {&a.loader, &a.code}) {
        if (!st->seen) continue;
        // line_use is a fraction, so 0.873 shows as 87.3%. As with the exit code, a negative
        // verdict stands for none, while 0 is a verdict and gets its time.
        out += std::string("<tr><td>") + (st == &a.loader ? "loader" : "modem code") + "</td><td>" +
               grouped(st->bytes) + (st->complete ? "" : " (not all of it)") + "</td><td>" + grouped(st->records) +
               "</td><td>" + rate_or_unknown(st->rate) + "</td><td>" + fixed(st->line_use * 100, 1) + "%</td><td>" +
               grouped(st->xoff_count) + "</td><td>" + fixed(st->xoff_ms, 1) + " ms</td><td>" +
               fixed(st->longest_gap_ms, 1) + " ms after " + grouped(st->longest_gap_after) + " bytes</td><td>" +
               (st->verdict >= 0 ? std::to_string(st->verdict) + " at " + ms(st->verdict_ms) : std::string("none")) +
               "</td></tr>\n";
    }
    return out + "</table>\n";
}

std::string handshake_table(const Analysis& a) {
    if (a.handshake.empty()) return "";
    std::string out = "<h2>Handshake</h2>\n<table id=\"handshake\">\n<tr><th>pass</th><th>time</th><th>from</th>"
                      "<th>byte</th><th>sent at</th><th>sampled at</th><th>what it is</th></tr>\n";
    for (const HandshakeByte& h : a.handshake)
        out += std::string("<tr") + (h.garbled ? " class=\"garbled\"" : "") + "><td>" +
               (h.pass == 2 ? "code" : "loader") + "</td><td>" + ms(h.t_ms) + "</td><td>" +
               (h.from_pc ? "PC" : "modem") + "</td><td><code>" + hex(h.byte) + "</code></td><td>" +
               rate_or_unknown(h.sent_rate) + "</td><td>" + rate_or_unknown(h.sampled_rate) + "</td><td>" +
               html_escape(h.role) + (h.garbled ? ", garbled" : "") + "</td></tr>\n";
    out += "</table>\n";
    // The test is on the limit itself, so the note also appears when the exchange had exactly that
    // many bytes. The same holds for the configuration lines below.
    if (a.handshake.size() >= MAX_HANDSHAKE_KEPT)
        out += "<p class=\"note\">The first " + grouped(MAX_HANDSHAKE_KEPT) + " handshake bytes are shown.</p>\n";
    return out;
}

std::string config_table(const Analysis& a) {
    if (a.config.empty()) return "";
    std::string out = "<h2>Configuration</h2>\n<table id=\"config\">\n<tr><th>line</th><th>time</th><th>sent</th>"
                      "<th>answer</th><th>answer after</th></tr>\n";
    // The text and the answer come from the trace and are escaped. The time to the answer is given
    // only for a line that was sent in full; otherwise its cell stays empty.
    for (const ConfigLine& c : a.config)
        out += "<tr><td>" + std::to_string(c.number) + "</td><td>" + ms(c.t_ms) + "</td><td><code>" +
               html_escape(c.text) + "</code>" + (c.complete ? "" : " (not all sent)") + "</td><td><code>" +
               html_escape(c.answer) + "</code></td><td>" + (c.complete ? ms(c.answer_ms) : std::string("")) +
               "</td></tr>\n";
    out += "</table>\n";
    if (a.config.size() >= MAX_CONFIG_KEPT)
        out += "<p class=\"note\">The first " + grouped(MAX_CONFIG_KEPT) + " configuration lines are shown.</p>\n";
    return out;
}

// Goes into the style element unescaped, so it must stay free of markup. The class names and ids
// used by the drawing functions and render_html must match the selectors here, or their parts lose
// their look without any error.
const char STYLE[] =
    "body{font:14px/1.4 system-ui,sans-serif;color:#222;margin:24px auto;max-width:1100px;padding:0 16px}"
    "h1{font-size:18px;font-weight:600;margin:0 0 12px}h2{font-size:15px;margin:24px 0 6px}"
    "#sentence{font-size:18px;padding:12px 16px;border-left:6px solid #888;background:#f3f3f3;margin:0 0 16px}"
    "#sentence.failed{border-color:#c62828;background:#fdecea}"
    "#sentence.success{border-color:#2e7d32;background:#edf7ed}"
    "table{border-collapse:collapse;font-size:13px}th,td{padding:2px 10px 2px 0;text-align:left;vertical-align:top}"
    "table:not(.facts) tr:first-child th{border-bottom:1px solid #bbb}.facts th{font-weight:600;color:#555}"
    "tr.garbled td{background:#fdecea}code{font:12px ui-monospace,monospace;white-space:pre-wrap;word-break:break-all}"
    ".swatch{display:inline-block;width:10px;height:10px;margin-right:6px;border-radius:2px}"
    "#timeline{width:100%;height:auto;display:block;margin:8px 0}"
    ".lane-ground{fill:#f6f6f6;stroke:#ddd}.ticks{fill:#37474f}"
    ".xoff{fill:#f5a623;fill-opacity:.75}.xoff.open{fill:#c62828;fill-opacity:.5}"
    ".phase{stroke:#fff;stroke-width:.5}.boundary{stroke:#bbb;stroke-dasharray:2 3}"
    ".rate{stroke:#fff;stroke-width:.5}.axis{stroke:#777}"
    ".failure{stroke:#c62828;stroke-width:2.5}.ending{stroke:#777;stroke-width:2;stroke-dasharray:4 3}"
    "text{font:11px system-ui,sans-serif;fill:#333}.phase-label,.rate-label{fill:#fff;font-weight:600}"
    ".lane-label{font-weight:600}.lane-note,.small-label,.axis-label{fill:#666;font-size:10px}"
    ".failure-label{fill:#c62828;font-weight:700}.ending-label{fill:#555}"
    ".legend{font-size:12px;color:#555}.legend span{display:inline-block;margin-right:14px}"
    ".note{font-size:12px;color:#666}";

// The swatches repeat the colours of .ticks, .xoff and .failure from STYLE by hand; change them
// together.
std::string legend() {
    return "<p class=\"legend\"><span><span class=\"swatch\" style=\"background:#37474f\"></span>bytes; a bar's "
           "height is the share of its time the line carried</span><span><span class=\"swatch\" "
           "style=\"background:#f5a623;opacity:.75\">"
           "</span>XOFF: the modem held the PC</span><span><span class=\"swatch\" style=\"background:#c62828\"></span>"
           "the first thing that went wrong</span></p>\n";
}

} // namespace

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The bytes are read as unsigned: as a signed char, a UTF-8 byte from 0x80 up would be
    // negative and pass for a control byte.
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Tabs and line breaks count as control bytes too, so a newline becomes the four
            // visible characters \x0A.
            if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", c);
                out += esc;
            } else {
                out.push_back((char)c);
            }
        }
    }
    return out;
}

std::string render_html(const Analysis& a, const std::string& source) {
    // STYLE has rules for failed and success; an undecided outcome keeps the grey of the plain
    // sentence.
    const char* state = failed(a.outcome) ? "failed" : a.outcome == Outcome::Success ? "success" : "undecided";
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>orv-trace: " +
        html_escape(source) + "</title>\n<style>" + STYLE +
        "</style>\n</head>\n<body>\n<h1>orv-trace: " + html_escape(source) + "</h1>\n<p id=\"sentence\" class=\"" +
        state + "\">" + html_escape(a.sentence) + "</p>\n";
    out += summary(a, source);
    // The timeline is always drawn, while the tables after it may come back empty and leave no
    // trace on the page.
    out += "<h2>Timeline</h2>\n" + timeline(a) + legend();
    out += phases_table(a);
    out += handshake_table(a);
    out += streams_table(a);
    out += config_table(a);
    out += "<p id=\"made-by\">orv-trace " + html_escape(version::text()) + "</p>\n";
    out += "</body>\n</html>\n";
    return out;
}

} // namespace diagnosis
