// The configuration lines after the code pass, as they went out, and what
// the modem answered to each.
#include <cstdio>

#include "diagnosis/trackers.h"

namespace diagnosis {

namespace {

void append_escaped(std::string& out, uint8_t b) {
    if (out.size() >= MAX_TEXT_KEPT) return;
    if (b >= 0x20 && b < 0x7F && b != '\\') {
        out.push_back((char)b);
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        out += hex;
    }
}

} // namespace

void ConfigTracker::pc_byte(Followed& f, const LineByte& b) {
    std::vector<ConfigLine>& lines = f.a.config;
    if (lines.empty() || lines.back().complete) {
        if (lines.empty()) begin_phase(f, PhaseKind::Config, b.t_ms);
        if (lines.size() >= MAX_CONFIG_KEPT) return;
        ConfigLine line;
        line.number = (int)lines.size() + 1;
        line.t_ms = b.t_ms;
        lines.push_back(line);
    }
    ConfigLine& line = lines.back();
    if (b.sent == wire::CONFIG_LINE_END) {
        line.complete = true;
        line_end_ms = b.t_ms;
    } else {
        append_escaped(line.text, b.sent);
    }
}

void ConfigTracker::modem_byte(Followed& f, const LineByte& r) {
    if (f.a.config.empty()) return;
    ConfigLine& line = f.a.config.back();
    append_escaped(line.answer, (uint8_t)(r.at_pc >= 0 ? r.at_pc : r.sent));
    if (line.complete) line.answer_ms = r.t_ms - line_end_ms;
}

bool ConfigTracker::decide_at_end(const TraceEnd& end, const Hold& hold, Analysis& a) const {
    // The download went through; only an end that says so ends the run
    // well: a trace cut short, a lost line or a signal leave the
    // configuration line in hand where it was.
    int in_hand = a.config.empty() ? 0 : a.config.back().number;
    bool ends_well = end.known && (end.exit == 0 || end.exit < 0);
    if (ends_well && !a.config.empty() && !a.config.back().complete) {
        a.facts.config_line = in_hand;
        decide(a, Outcome::ConfigNotTaken, 0, a.config.back().t_ms);
        return true;
    }
    // Held before the next line's first byte: only the run's end, long
    // after the hold began, tells that there was one the PC could not send.
    if (hold.held && (ends_well || !end.known) && end.ran_out(hold.span.start_ms, wire::CONGESTION_TICKS, 0)) {
        a.facts.config_line = (int)a.config.size() + 1;
        decide(a, Outcome::ConfigNotTaken, 0, hold.span.start_ms);
        return true;
    }
    if (ends_well) {
        decide(a, Outcome::Success, 0, 0);
        return true;
    }
    a.facts.config_line = in_hand;
    return false;
}

} // namespace diagnosis
