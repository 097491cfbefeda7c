// A pass's stream as the PC's end decides it (its records, the modem bytes
// that stop it, the verdict after it), and the modem's XOFF holds from the
// first stream byte on.
#include "diagnosis/analyser.h"
#include "diagnosis/trackers.h"

namespace diagnosis {

namespace {

// A span of XOFF counted into the stream it held, where it held one.
void count_xoff(Analysis& a, PhaseKind phase, const XoffSpan& span) {
    Stream* s = phase == PhaseKind::Loader ? &a.loader : phase == PhaseKind::Code ? &a.code : nullptr;
    if (!s) return;
    ++s->xoff_count;
    s->xoff_ms += span.ms;
    if (s->xoff.size() < MAX_XOFF_KEPT) s->xoff.push_back(span);
}

constexpr double VERDICT_MS = wire::VERDICT_TICKS * wire::TICK_MS;

} // namespace

void StreamTracker::begin(Followed& f, double t) {
    begin_phase(f, f.pass == 2 ? PhaseKind::Code : PhaseKind::Loader, t);
    step = Step::Wait;
}

Stage StreamTracker::pc_byte(Followed& f, const LineByte& b) {
    switch (step) {
    case Step::Wait: {
        Stream& s = stream_of(f.a, f.pass);
        s.seen = true;
        s.kind = f.pass == 2 ? PhaseKind::Code : PhaseKind::Loader;
        s.start_ms = b.t_ms;
        s.rate = pc_rate_of(b);
        record_have = 0;
        prev_byte_ms = -1;
        step = Step::Bytes;
        return stream_byte(f, b, s.rate);
    }
    case Step::Bytes: return stream_byte(f, b, pc_rate_of(b));
    case Step::Verdict: return Stage::Stream;
    }
    return Stage::Stream;
}

Stage StreamTracker::stream_byte(Followed& f, const LineByte& b, uint32_t rate) {
    const double t = b.t_ms;
    Stream& s = stream_of(f.a, f.pass);
    if (s.rate == 0) s.rate = rate;
    if (prev_byte_ms >= 0 && t - prev_byte_ms > s.longest_gap_ms) {
        s.longest_gap_ms = t - prev_byte_ms;
        s.longest_gap_at_ms = prev_byte_ms;
        s.longest_gap_after = s.bytes;
    }
    prev_byte_ms = t;
    recent[s.bytes % RECENT] = Sent{t, s.records + 1};
    ++s.bytes;
    s.end_ms = t;
    size_t pos = record_have++;
    if (pos == 0) record_length = wire::RECORD_OVERHEAD + b.sent;
    if (pos == 3) record_type = b.sent;
    if (record_have == record_length) {
        ++s.records;
        record_have = 0;
        if (record_type == wire::RECORD_END_OF_FILE) {
            s.complete = true;
            end_ms = t;
            step = Step::Verdict;
        }
    }
    if (f.listener) f.listener->stream_byte(s.kind, s.bytes);
    return Stage::Stream;
}

Stage StreamTracker::modem_byte(Followed& f, const LineByte& r) {
    const double t = r.t_ms;
    const int v = r.at_pc >= 0 ? r.at_pc : r.sent; // the value the protocol goes by
    Stream& s = stream_of(f.a, f.pass);
    Facts& facts = f.a.facts;
    if (step != Step::Verdict) {
        // Anything from the modem during a stream stops it.
        s.seen = true;
        uint64_t record = 0;
        facts.count = modem_had(f, r, record);
        facts.record = record;
        facts.byte = r.sent;
        facts.byte_at_pc = r.at_pc;
        facts.garbled = r.garbled;
        bool error = r.at_pc >= wire::FIRST_ERROR && r.at_pc <= wire::LAST_ERROR;
        return fail(f, error ? Outcome::StreamError : Outcome::StreamUnknown, error ? r.at_pc : wire::UNKNOWN_MESSAGE,
                    t);
    }
    s.verdict = v;
    s.verdict_ms = t;
    facts.after_ms = t - end_ms;
    facts.byte = v;
    if (t - end_ms > VERDICT_MS * 1.05) {
        facts.waited_ms = VERDICT_MS;
        return fail(f, Outcome::VerdictMissing, wire::NOT_RESPONDING, t);
    }
    if (v != wire::VERDICT_OK) return fail(f, Outcome::VerdictFailed, exit_of_modem_byte(v), t);
    facts = Facts{};
    if (f.pass == 2) f.erased = false;
    return f.pass == 1 ? Stage::ResetWait : Stage::Config;
}

// What the modem had when it began to send this byte: every stream byte
// whose stop bit had gone by then (this end traces a byte as it starts, the
// modem's as it is complete; the modem's own trace has only what it heard).
uint64_t StreamTracker::modem_had(const Followed& f, const LineByte& r, uint64_t& record) const {
    const Stream& s = stream_of(f.a, f.pass);
    uint64_t had = s.bytes;
    if (f.a.end == End::Pc && r.sampled_rate) {
        double modem_start = r.t_ms - (wire::BITS_PER_CHARACTER - 0.5) * 1000.0 / r.sampled_rate;
        // A receiver has a character at the middle of its stop bit.
        double heard = (wire::BITS_PER_CHARACTER - 0.5) * 1000.0 / (s.rate ? s.rate : r.sampled_rate);
        while (had > 0 && s.bytes - had < RECENT && recent[(had - 1) % RECENT].t_ms + heard > modem_start + 0.001)
            --had;
    }
    if (f.a.end == End::Modem) {
        // The modem's trace can hold bytes it heard after the one it
        // answered before its answer: their times tell.
        while (had > 0 && s.bytes - had < RECENT && recent[(had - 1) % RECENT].t_ms > r.t_ms + 0.001) --had;
    }
    record = s.records + 1;
    if (had > 0 && s.bytes - had < RECENT) record = recent[(had - 1) % RECENT].record;
    else if (had == 0) record = 1;
    return had;
}

bool StreamTracker::decide_at_end(const Followed& f, const TraceEnd& end, const Hold& hold, Analysis& a) const {
    switch (step) {
    case Step::Bytes:
        if (hold.held && end.ran_out(hold.span.start_ms, wire::CONGESTION_TICKS, wire::NOT_RESPONDING)) {
            a.facts.count = hold.had;
            a.facts.waited_ms = end.t_ms - hold.span.start_ms;
            decide(a, Outcome::StreamStalled, wire::NOT_RESPONDING, hold.span.start_ms);
            return true;
        }
        break;
    case Step::Verdict:
        if (!end.ran_out(end_ms, wire::VERDICT_TICKS, wire::NOT_RESPONDING)) return false;
        a.facts.waited_ms = VERDICT_MS;
        decide(a, Outcome::VerdictMissing, wire::NOT_RESPONDING, end_ms);
        return true;
    case Step::Wait: break;
    }
    // The stream stops where the trace does.
    a.facts.count = stream_of(f.a, f.pass).bytes;
    return false;
}

void Hold::modem_byte(Followed& f, const LineByte& r, const StreamTracker* stream) {
    const double t = r.t_ms;
    if (r.at_pc == wire::XOFF && !held) {
        held = true;
        span = XoffSpan{};
        span.start_ms = t;
        phase = f.a.phases.empty() ? PhaseKind::Loader : f.a.phases.back().kind;
        span.bytes = stream ? stream_of(f.a, f.pass).bytes : 0;
        uint64_t record = 0;
        had = stream ? stream->modem_had(f, r, record) : 0;
    } else if (r.at_pc == wire::XON && held) {
        held = false;
        span.ms = t > span.start_ms ? t - span.start_ms : 0;
        span.ended = true;
        count_xoff(f.a, phase, span);
        if (f.listener) f.listener->xoff_ended(phase, span);
    }
}

void Hold::count_open(Analysis& a, double last_ms) const {
    if (!held) return;
    XoffSpan open = span;
    open.ms = last_ms - open.start_ms;
    open.ended = false;
    count_xoff(a, phase, open);
}

} // namespace diagnosis
