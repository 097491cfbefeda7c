// Following a download from its line trace, as the PC's end decides it: the
// trace's lines and ends, and each byte handed to the tracker of the phase in
// hand (trackers.h).
#include "diagnosis/analyser.h"

#include <cstdio>

#include "diagnosis/activity.h"
#include "diagnosis/sentence.h"

namespace diagnosis {

namespace {

double char_ms(uint32_t rate) { return rate ? wire::BITS_PER_CHARACTER * 1000.0 / rate : 0.0; }

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace

void begin_phase(Followed& f, PhaseKind kind, double t) {
    if (!f.a.phases.empty()) f.a.phases.back().end_ms = t;
    Phase p;
    p.kind = kind;
    p.start_ms = p.end_ms = t;
    p.rate = f.a.rate;
    f.a.phases.push_back(p);
    if (f.listener) f.listener->phase_began(p);
}

Stage fail(Followed& f, Outcome outcome, int status, double t) {
    decide(f.a, outcome, status, t);
    f.a.pass = f.pass;
    f.a.facts.rate = f.a.rate;
    return Stage::Failed;
}

// The byte as a signed value, one of the downloader's own codes taken for an
// unknown message, and success as 0.
int exit_of_modem_byte(int b) {
    int s = (int8_t)(uint8_t)b;
    bool programs_own =
        (s >= wire::ABORTED_BY_USER && s < wire::VERDICT_OK) || s == wire::LOOKING || s == wire::IMAGE_CORRUPT;
    if (programs_own) s = wire::UNKNOWN_MESSAGE;
    if (s == wire::VERDICT_OK) return 0;
    int low = s & 0xFF;
    return low == 0 ? wire::UNKNOWN_MESSAGE : low;
}

// A wait that was still open when the trace ended ran out only where the
// trace shows it. With orv's end mark the run's exit code must be the one
// the wait gives (a run ended otherwise, by a signal or a lost line, gave up
// no wait); without an exit code in the trace (orv-modem's end, or a trace
// cut short), the trace must cover the whole wait but the last tick, which
// may come early.
bool TraceEnd::ran_out(double since, int ticks, int status) const {
    if (known && exit >= 0) return exit == status && t_ms - since >= ticks * wire::TICK_MS * 0.9;
    return t_ms - since >= (ticks - 1) * wire::TICK_MS;
}

void decide(Analysis& a, Outcome outcome, int status, double t) {
    a.outcome = outcome;
    a.status = status;
    a.failed_ms = t;
}

const char* phase_name(PhaseKind kind) {
    switch (kind) {
    case PhaseKind::HandshakeLoader: return "handshake-loader";
    case PhaseKind::Loader: return "loader";
    case PhaseKind::ResetWait: return "reset-wait";
    case PhaseKind::HandshakeCode: return "handshake-code";
    case PhaseKind::Code: return "code";
    case PhaseKind::Config: return "config";
    }
    return "?";
}

Analyser::Analyser() { f_.a.code.kind = PhaseKind::Code; }

bool Analyser::take_line(const std::string& line) {
    if (f_.a.line.empty()) {
        bool com = line.size() == 4 && starts_with(line, "COM") && line[3] >= '1' && line[3] <= '4';
        if (!com && line != "MODEM") return false;
        f_.a.line = line;
        f_.a.end = com ? End::Pc : End::Modem;
    }
    if (line != f_.a.line) {
        ++f_.a.other_line_events;
        return false;
    }
    return true;
}

void Analyser::text(const std::string& line, double t, const std::string& text) {
    // orv ends a run refused before it wired a port on no line.
    if (line == "-") {
        if (starts_with(text, "end of run: ")) run_ended(t, text);
        return;
    }
    if (!take_line(line)) return;
    if (t > t_last_) t_last_ = t;
    unsigned divisor = 0, rate = 0;
    bool rate_change = false;
    if (f_.a.end == End::Pc && std::sscanf(text.c_str(), "divisor %u (%u bit/s)", &divisor, &rate) == 2)
        rate_change = true;
    if (f_.a.end == End::Modem && std::sscanf(text.c_str(), "EVENT line set to %u bit/s by the PC", &rate) == 1)
        rate_change = true;
    if (rate_change && rate) {
        f_.pc_rate = rate;
        note_rate(f_.a.rates, t, rate);
        f_.pc_rate_told = true;
        if (stage_ == Stage::Handshake) handshake_.rate_changed(t, rate);
        return;
    }
    if (text == "overrun") {
        ++f_.a.overruns;
        return;
    }
    note_end(t, text);
}

void Analyser::run_ended(double t, const std::string& end_mark) {
    if (t > t_last_) t_last_ = t;
    note_end(t, end_mark);
}

void Analyser::note_end(double t, const std::string& text) {
    // orv: "end of run: exit N" or "end of run: exit N (why)";
    // orv-modem: "EVENT end: why".
    int exit_code = -1, used = 0;
    if (std::sscanf(text.c_str(), "end of run: exit %d%n", &exit_code, &used) == 1) {
        end_ms_ = t;
        end_exit_ = exit_code;
        std::string rest = text.substr((size_t)used);
        end_reason_ = rest.size() > 3 && starts_with(rest, " (") && rest.back() == ')' ? rest.substr(2, rest.size() - 3)
                                                                                       : std::string();
    } else if (starts_with(text, "EVENT end:")) {
        end_ms_ = t;
        end_exit_ = -1; // the modem's end cannot know the PC's exit code, nor why it ended
        end_reason_.clear();
    }
}

void Analyser::byte(const std::string& line, double t, char direction, uint8_t b, uint32_t rate, bool garbled) {
    if (!take_line(line)) return;
    if (direction != 'T' && direction != 'R') return;
    if (t > t_last_) t_last_ = t;
    Analysis& a = f_.a;
    if (a.bytes_pc + a.bytes_modem == 0) a.first_ms = t;
    bool from_pc = (direction == 'T') == (a.end == End::Pc);
    count_byte(a.activity, t, from_pc);
    if (from_pc) {
        ++a.bytes_pc;
        if (a.end == End::Pc) {
            f_.pc_rate = rate;
            note_rate(a.rates, t, rate);
            pc_byte({.t_ms = t, .sent = b, .at_pc = b, .sent_rate = rate, .sampled_rate = 0, .garbled = false});
        } else {
            uint32_t sent = f_.pc_rate_told ? f_.pc_rate : (garbled ? 0 : rate);
            pc_byte({.t_ms = t, .sent = b, .at_pc = b, .sent_rate = sent, .sampled_rate = rate, .garbled = garbled});
        }
        return;
    }
    ++a.bytes_modem;
    LineByte r{.t_ms = t, .sent = b, .at_pc = b, .sent_rate = rate, .sampled_rate = rate, .garbled = garbled};
    if (a.end == End::Pc) {
        r.sent_rate = garbled ? 0 : rate;
    } else if (f_.pc_rate_told) {
        r.sampled_rate = f_.pc_rate;
        r.garbled = f_.pc_rate != rate;
        if (r.garbled) r.at_pc = -1;
    }
    if (r.garbled) ++a.garbled;
    modem_byte(r);
}

// The tracker of the phase in hand takes the byte; the next pass begins with
// its entry sequence's first byte.
void Analyser::pc_byte(const LineByte& b) {
    switch (stage_) {
    case Stage::Idle:
    case Stage::ResetWait:
        if (b.sent != wire::ENTRY[0] || f_.pass >= 2) return;
        ++f_.pass;
        if (f_.pass == 1 || f_.a.rate == 0) f_.a.rate = pc_rate_of(b);
        stage_ = Stage::Handshake;
        handshake_.begin(f_, b);
        return;
    case Stage::Handshake: go(handshake_.pc_byte(f_, b), b.t_ms); return;
    case Stage::Stream:
        hold_.flow_control = true; // the modem may hold the line from the first stream byte on
        go(streams_.pc_byte(f_, b), b.t_ms);
        return;
    case Stage::Config: config_.pc_byte(f_, b); return;
    case Stage::Failed: return;
    }
}

void Analyser::modem_byte(const LineByte& r) {
    if (hold_.takes(r)) {
        bool in_stream = stage_ == Stage::Stream && streams_.step == StreamTracker::Step::Bytes;
        hold_.modem_byte(f_, r, in_stream ? &streams_ : nullptr);
        return;
    }
    switch (stage_) {
    case Stage::Idle:
    case Stage::ResetWait:
    case Stage::Failed: return;
    case Stage::Handshake: go(handshake_.modem_byte(f_, r), r.t_ms); return;
    case Stage::Stream: go(streams_.modem_byte(f_, r), r.t_ms); return;
    case Stage::Config: config_.modem_byte(f_, r); return;
    }
}

// Into the next phase, as a tracker says the download has gone.
void Analyser::go(Stage next, double t) {
    if (next == stage_) return;
    stage_ = next;
    if (next == Stage::Stream) streams_.begin(f_, t);
    if (next == Stage::ResetWait) begin_phase(f_, PhaseKind::ResetWait, t);
}

Analysis Analyser::result() const {
    Analysis a = f_.a;
    a.last_ms = t_last_;
    if (end_ms_ > a.last_ms) a.last_ms = end_ms_;
    if (!a.phases.empty()) a.phases.back().end_ms = a.last_ms;
    for (Stream* s : {&a.loader, &a.code}) {
        if (!s->seen || s->bytes == 0) continue;
        double one = char_ms(s->rate);
        double span = s->end_ms - s->start_ms + one;
        s->line_use = span > 0 ? (double)s->bytes * one / span : 0;
    }
    hold_.count_open(a, a.last_ms);
    a.facts.exit_code = end_exit_;
    a.facts.end_reason = end_reason_;
    a.end_seen = end_ms_ >= 0;
    a.flash_erased = f_.erased;
    if (a.facts.rate == 0) a.facts.rate = a.rate;
    if (stage_ != Stage::Failed) decide_at_end(a);
    a.sentence = sentence_for(a);
    return a;
}

// A wait still open at the trace's end, decided by the tracker of its phase;
// a trace that stops before any decision is incomplete.
void Analyser::decide_at_end(Analysis& a) const {
    const TraceEnd end{.known = end_ms_ >= 0, .exit = end_exit_, .t_ms = a.last_ms};
    a.pass = f_.pass;
    a.status = -1;
    bool decided = false;
    switch (stage_) {
    case Stage::Idle: a.outcome = Outcome::NoDownload; return;
    case Stage::Handshake: decided = handshake_.decide_at_end(f_, end, a); break;
    case Stage::Stream: decided = streams_.decide_at_end(f_, end, hold_, a); break;
    case Stage::Config: decided = config_.decide_at_end(end, hold_, a); break;
    case Stage::ResetWait:
    case Stage::Failed: break;
    }
    if (decided) return;
    a.outcome = Outcome::Incomplete;
    a.failed_ms = end.t_ms;
    // The exit code is the one the trace holds, if it holds one.
    if (end.known && end.exit >= 0) a.status = end.exit;
}

} // namespace diagnosis
