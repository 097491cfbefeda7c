// Following a download from its line trace, as the PC's end decides it.
#include "diagnosis/analyser.h"

#include <cstdio>
#include <cstring>

#include "diagnosis/activity.h"
#include "diagnosis/sentence.h"

namespace diagnosis {

namespace {

constexpr size_t HANDSHAKE_PER_PASS_ROLES = 64; // beyond this, bytes of one kind are only counted

bool is_ready(int b) {
    for (uint8_t r : wire::READY)
        if (b == r) return true;
    return false;
}

double char_ms(uint32_t rate) { return rate ? wire::BITS_PER_CHARACTER * 1000.0 / rate : 0.0; }

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What the downloader makes of a status byte from the modem, as its exit
// code: the byte as a signed value, one of the program's own codes taken
// for an unknown message, and success as 0.
int exit_of_modem_byte(int b) {
    int s = (int8_t)(uint8_t)b;
    bool programs_own = (s >= 1 && s < wire::VERDICT_OK) || s == wire::LOOKING || s == wire::IMAGE_CORRUPT;
    if (programs_own) s = wire::UNKNOWN_MESSAGE;
    if (s == wire::VERDICT_OK) return 0;
    int low = s & 0xFF;
    return low == 0 ? wire::UNKNOWN_MESSAGE : low;
}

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

const char* const IDENTITY_ROLES[wire::IDENTITY_LENGTH] = {"country", "platform", "zero byte", "last identity byte"};

// A span of XOFF counted into the stream it held, where it held one.
void count_xoff(Analysis& a, PhaseKind phase, const XoffSpan& span) {
    Stream* s = phase == PhaseKind::Loader ? &a.loader : phase == PhaseKind::Code ? &a.code : nullptr;
    if (!s) return;
    ++s->xoff_count;
    s->xoff_ms += span.ms;
    if (s->xoff.size() < MAX_XOFF_KEPT) s->xoff.push_back(span);
}

} // namespace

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

Analyser::Analyser() { a_.code.kind = PhaseKind::Code; }

bool Analyser::take_line(const std::string& line) {
    if (a_.line.empty()) {
        bool com = line.size() == 4 && starts_with(line, "COM") && line[3] >= '1' && line[3] <= '4';
        if (!com && line != "MODEM") return false;
        a_.line = line;
        a_.end = com ? End::Pc : End::Modem;
    }
    if (line != a_.line) {
        ++a_.other_line_events;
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
    if (a_.end == End::Pc && std::sscanf(text.c_str(), "divisor %u (%u bit/s)", &divisor, &rate) == 2)
        rate_change = true;
    if (a_.end == End::Modem && std::sscanf(text.c_str(), "EVENT line set to %u bit/s by the PC", &rate) == 1)
        rate_change = true;
    if (rate_change && rate) {
        pc_rate_ = rate;
        note_rate(a_.rates, t, rate);
        pc_rate_told_ = true;
        if (state_ == State::Drain && rate == wire::SYNC_LISTEN_RATE) drain_over(t);
        return;
    }
    if (text == "overrun") {
        ++a_.overruns;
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
        end_reason_ = rest.size() > 3 && starts_with(rest, " (") && rest.back() == ')'
                          ? rest.substr(2, rest.size() - 3)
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
    if (a_.bytes_pc + a_.bytes_modem == 0) a_.first_ms = t;
    bool from_pc = (direction == 'T') == (a_.end == End::Pc);
    count_byte(a_.activity, t, from_pc);
    if (from_pc) {
        ++a_.bytes_pc;
        if (a_.end == End::Pc) {
            pc_rate_ = rate;
            note_rate(a_.rates, t, rate);
            pc_byte(t, b, rate, 0, false);
        } else {
            uint32_t sent = pc_rate_told_ ? pc_rate_ : (garbled ? 0 : rate);
            pc_byte(t, b, sent, rate, garbled);
        }
        return;
    }
    ++a_.bytes_modem;
    Received r{t, b, b, rate, rate, garbled};
    if (a_.end == End::Pc) {
        r.sent_rate = garbled ? 0 : rate;
    } else if (pc_rate_told_) {
        r.sampled_rate = pc_rate_;
        r.garbled = pc_rate_ != rate;
        if (r.garbled) r.at_pc = -1;
    }
    if (r.garbled) ++a_.garbled;
    modem_byte(r);
}

void Analyser::begin_phase(PhaseKind kind, double t) {
    if (!a_.phases.empty()) a_.phases.back().end_ms = t;
    Phase p;
    p.kind = kind;
    p.start_ms = p.end_ms = t;
    p.rate = a_.rate;
    a_.phases.push_back(p);
    if (listener_) listener_->phase_began(p);
}

void Analyser::note_handshake(double t, bool from_pc, uint8_t b, uint32_t sent, uint32_t sampled, bool garbled,
                              const std::string& role) {
    if (a_.handshake.size() >= MAX_HANDSHAKE_KEPT) return;
    // Junk and chatter are kept only up to a point: the table is for reading.
    size_t same = 0;
    for (size_t i = a_.handshake.size(); i-- > 0 && a_.handshake[i].pass == pass_ && a_.handshake[i].role == role;)
        ++same;
    if (same >= HANDSHAKE_PER_PASS_ROLES) return;
    HandshakeByte h;
    h.pass = pass_;
    h.t_ms = t;
    h.from_pc = from_pc;
    h.byte = b;
    h.sent_rate = sent;
    h.sampled_rate = sampled;
    h.garbled = garbled;
    h.role = role;
    a_.handshake.push_back(h);
}

void Analyser::fail(Outcome outcome, int status, double t) {
    a_.outcome = outcome;
    a_.status = status;
    a_.failed_ms = t;
    a_.pass = pass_;
    a_.facts.rate = a_.rate;
    state_ = State::Failed;
}

void Analyser::drain_over(double t) {
    drain_end_ms_ = t;
    state_ = State::EchoWait;
}

void Analyser::pc_byte(double t, uint8_t b, uint32_t sent, uint32_t sampled, bool garbled) {
    switch (state_) {
    case State::Idle:
    case State::ResetWait:
        if (b != wire::ENTRY[0] || pass_ >= 2) return;
        ++pass_;
        if (pass_ == 1 || a_.rate == 0) a_.rate = sent ? sent : sampled;
        begin_phase(pass_ == 1 ? PhaseKind::HandshakeLoader : PhaseKind::HandshakeCode, t);
        handshake_ms_ = t;
        entry_index_ = 1;
        ready_ = false;
        junk_ = 0;
        drain_byte_ = false;
        identity_count_ = 0;
        pass_code_count_ = 0;
        state_ = State::Entry;
        note_handshake(t, true, b, sent, sampled, garbled, "entry 1/10");
        return;
    case State::Entry:
        if (b == wire::ENTRY[entry_index_]) {
            ++entry_index_;
            note_handshake(t, true, b, sent, sampled, garbled, "entry " + std::to_string(entry_index_) + "/10");
            if (entry_index_ == wire::ENTRY_LENGTH) {
                entry_end_ms_ = t;
                state_ = State::ReadyWait;
            }
            return;
        }
        if (b != wire::SYNC) return;
        entry_end_ms_ = t;
        [[fallthrough]];
    case State::ReadyWait:
        if (b != wire::SYNC) return;
        sync_ms_ = t;
        note_handshake(t, true, b, sent, sampled, garbled, "sync");
        if (!ready_) {
            a_.facts.waited_ms = t - entry_end_ms_;
            a_.facts.count = junk_;
            if (junk_) {
                a_.facts.byte = first_junk_.sent;
                a_.facts.byte_at_pc = first_junk_.at_pc;
                a_.facts.garbled = first_junk_.garbled;
                a_.facts.sent_rate = first_junk_.sent_rate;
                a_.facts.sampled_rate = first_junk_.sampled_rate;
            }
            fail(Outcome::NoReady, wire::HANDSHAKE_FAILED, t);
            return;
        }
        drain_end_ms_ = 0;
        state_ = State::Drain;
        return;
    case State::Identity:
        if (b == wire::PASS_NUMBER[pass_]) {
            note_handshake(t, true, b, sent, sampled, garbled, "pass number");
            pass_code_count_ = 0;
            state_ = State::PassCode;
            return;
        }
        if (b != wire::REFUSAL) return;
        note_handshake(t, true, b, sent, sampled, garbled, "refusal");
        a_.facts.count = identity_count_;
        if (identity_count_ < wire::IDENTITY_LENGTH) {
            a_.facts.waited_ms = t - handshake_ms_;
            fail(Outcome::IdentityShort, wire::HANDSHAKE_FAILED, t);
        } else if (!platform_ok_) {
            a_.facts.byte = identity_[1];
            fail(Outcome::PlatformRefused, wire::PLATFORM_MISMATCH, t);
        } else if (!country_ok_) {
            a_.facts.byte = identity_[0];
            fail(Outcome::CountryRefused, wire::COUNTRY_MISMATCH, t);
        } else {
            a_.facts.byte = identity_[2];
            fail(Outcome::ZeroRefused, wire::HANDSHAKE_FAILED, t);
        }
        return;
    case State::PassCode:
        note_handshake(t, true, b, sent, sampled, garbled, "pass code");
        if (++pass_code_count_ == wire::PASS_CODE_LENGTH) {
            pass_sent_ms_ = t;
            state_ = State::EraseStart;
        }
        return;
    case State::StreamWait: {
        Stream& s = stream();
        s.seen = true;
        s.kind = pass_ == 2 ? PhaseKind::Code : PhaseKind::Loader;
        s.start_ms = t;
        s.rate = sent ? sent : sampled;
        flow_control_ = true;
        record_have_ = 0;
        prev_byte_ms_ = -1;
        state_ = State::Stream;
        stream_pc_byte(t, b, s.rate);
        return;
    }
    case State::Stream: stream_pc_byte(t, b, sent ? sent : sampled); return;
    case State::Config: {
        if (a_.config.empty() || a_.config.back().complete) {
            if (a_.config.empty()) begin_phase(PhaseKind::Config, t);
            if (a_.config.size() >= MAX_CONFIG_KEPT) return;
            ConfigLine line;
            line.number = (int)a_.config.size() + 1;
            line.t_ms = t;
            a_.config.push_back(line);
        }
        ConfigLine& line = a_.config.back();
        if (b == wire::CONFIG_LINE_END) {
            line.complete = true;
            config_last_ms_ = t;
        } else {
            append_escaped(line.text, b);
        }
        return;
    }
    case State::Drain:
    case State::EchoWait:
    case State::EraseStart:
    case State::EraseEnd:
    case State::Verdict:
    case State::Failed: return;
    }
}

void Analyser::stream_pc_byte(double t, uint8_t b, uint32_t rate) {
    Stream& s = stream();
    if (s.rate == 0) s.rate = rate;
    if (prev_byte_ms_ >= 0 && t - prev_byte_ms_ > s.longest_gap_ms) {
        s.longest_gap_ms = t - prev_byte_ms_;
        s.longest_gap_at_ms = prev_byte_ms_;
        s.longest_gap_after = s.bytes;
    }
    prev_byte_ms_ = t;
    recent_[s.bytes % RECENT] = Sent{t, s.records + 1};
    ++s.bytes;
    s.end_ms = t;
    size_t pos = record_have_++;
    if (pos == 0) record_length_ = wire::RECORD_OVERHEAD + b;
    if (pos == 3) record_type_ = b;
    if (record_have_ == record_length_) {
        ++s.records;
        record_have_ = 0;
        if (record_type_ == wire::RECORD_END_OF_FILE) {
            s.complete = true;
            stream_end_ms_ = t;
            state_ = State::Verdict;
        }
    }
    if (listener_) listener_->stream_byte(s.kind, s.bytes);
}

void Analyser::end_xoff(double t) {
    xoff_ = false;
    xoff_span_.ms = t > xoff_span_.start_ms ? t - xoff_span_.start_ms : 0;
    xoff_span_.ended = true;
    count_xoff(a_, xoff_phase_, xoff_span_);
    if (listener_) listener_->xoff_ended(xoff_phase_, xoff_span_);
}

void Analyser::modem_byte(const Received& r) {
    const double t = r.t_ms;
    const int v = r.at_pc >= 0 ? r.at_pc : r.sent; // the value the protocol goes by
    if (flow_control_ && (r.at_pc == wire::XOFF || r.at_pc == wire::XON)) {
        if (r.at_pc == wire::XOFF && !xoff_) {
            xoff_ = true;
            xoff_span_ = XoffSpan{};
            xoff_span_.start_ms = t;
            xoff_phase_ = a_.phases.empty() ? PhaseKind::Loader : a_.phases.back().kind;
            bool in_stream = state_ == State::Stream;
            xoff_span_.bytes = in_stream ? stream().bytes : 0;
            uint64_t record = 0;
            xoff_had_ = in_stream ? modem_had(r, record) : 0;
        } else if (r.at_pc == wire::XON && xoff_) {
            end_xoff(t);
        }
        return;
    }
    switch (state_) {
    case State::Idle:
    case State::ResetWait:
    case State::Failed: return;
    case State::Entry:
    case State::ReadyWait:
        if (!ready_ && r.at_pc >= 0 && is_ready(r.at_pc)) {
            ready_ = true;
            note_handshake(t, false, r.sent, r.sent_rate, r.sampled_rate, r.garbled, "ready answer");
            return;
        }
        if (!ready_ && junk_++ == 0) first_junk_ = r;
        note_handshake(t, false, r.sent, r.sent_rate, r.sampled_rate, r.garbled,
                       ready_ ? "after the ready answer" : "dropped");
        return;
    case State::Drain:
        if (pc_rate_told_ || t - sync_ms_ <= wire::DRAIN_TICKS * wire::TICK_MS) {
            if (!drain_byte_) {
                drain_byte_ = true;
                drain_first_ = r;
            }
            note_handshake(t, false, r.sent, r.sent_rate, r.sampled_rate, r.garbled, "dropped in the drain");
            return;
        }
        drain_over(sync_ms_ + wire::DRAIN_TICKS * wire::TICK_MS);
        [[fallthrough]];
    case State::EchoWait:
        if (r.at_pc == wire::SYNC && !r.garbled) {
            note_handshake(t, false, r.sent, r.sent_rate, r.sampled_rate, r.garbled, "echo");
            identity_count_ = 0;
            state_ = State::Identity;
            return;
        }
        note_handshake(t, false, r.sent, r.sent_rate, r.sampled_rate, r.garbled, "in place of the echo");
        note_echo_byte(a_.facts, drain_byte_ ? drain_first_ : r);
        fail(drain_byte_ ? Outcome::EchoInDrain : Outcome::EchoWrong, wire::HANDSHAKE_FAILED, t);
        return;
    case State::Identity:
        if (identity_count_ >= wire::IDENTITY_LENGTH) {
            note_handshake(t, false, r.sent, r.sent_rate, r.sampled_rate, r.garbled, "after the identity");
            return;
        }
        note_handshake(t, false, r.sent, r.sent_rate, r.sampled_rate, r.garbled, IDENTITY_ROLES[identity_count_]);
        identity_[identity_count_++] = (uint8_t)v;
        if (identity_count_ == wire::IDENTITY_LENGTH) {
            // The PC's acceptance lasts the whole run, as its own does.
            int platform = (int8_t)identity_[1];
            for (int8_t p : wire::SUPPORTED_PLATFORMS) platform_ok_ = platform_ok_ || platform == p;
            if (identity_[0] == wire::COUNTRY_ANY) country_ok_ = true;
            for (int8_t c : wire::SUPPORTED_COUNTRIES) country_ok_ = country_ok_ || (int8_t)identity_[0] == c;
        }
        return;
    case State::PassCode: pass_sent_ms_ = t; [[fallthrough]];
    case State::EraseStart:
        note_handshake(t, false, r.sent, r.sent_rate, r.sampled_rate, r.garbled, "erase start");
        erased_ = true;
        erase_start_ = (uint8_t)v;
        erase_start_ms_ = t;
        state_ = State::EraseEnd;
        return;
    case State::EraseEnd:
        note_handshake(t, false, r.sent, r.sent_rate, r.sampled_rate, r.garbled, "erase end");
        if (v == wire::ERASE_DONE) {
            begin_phase(pass_ == 2 ? PhaseKind::Code : PhaseKind::Loader, t);
            state_ = State::StreamWait;
            return;
        }
        a_.facts.byte = v;
        a_.facts.after_ms = t - erase_start_ms_;
        fail(Outcome::EraseFailed, exit_of_modem_byte(v), t);
        return;
    case State::StreamWait:
    case State::Stream: {
        Stream& s = stream();
        s.seen = true;
        uint64_t record = 0;
        uint64_t had = modem_had(r, record);
        a_.facts.count = had;
        a_.facts.record = record;
        a_.facts.byte = r.sent;
        a_.facts.byte_at_pc = r.at_pc;
        a_.facts.garbled = r.garbled;
        bool error = r.at_pc >= wire::FIRST_ERROR && r.at_pc <= wire::LAST_ERROR;
        fail(error ? Outcome::StreamError : Outcome::StreamUnknown, error ? r.at_pc : wire::UNKNOWN_MESSAGE, t);
        return;
    }
    case State::Verdict: {
        Stream& s = stream();
        s.verdict = v;
        s.verdict_ms = t;
        a_.facts.after_ms = t - stream_end_ms_;
        a_.facts.byte = v;
        if (t - stream_end_ms_ > wire::VERDICT_TICKS * wire::TICK_MS * 1.05) {
            a_.facts.waited_ms = wire::VERDICT_TICKS * wire::TICK_MS;
            fail(Outcome::VerdictMissing, wire::NOT_RESPONDING, t);
            return;
        }
        if (v != wire::VERDICT_OK) {
            fail(Outcome::VerdictFailed, exit_of_modem_byte(v), t);
            return;
        }
        a_.facts = Facts{};
        if (pass_ == 2) erased_ = false;
        if (pass_ == 1) {
            begin_phase(PhaseKind::ResetWait, t);
            state_ = State::ResetWait;
        } else {
            state_ = State::Config;
        }
        return;
    }
    case State::Config:
        if (a_.config.empty()) return;
        {
            ConfigLine& line = a_.config.back();
            append_escaped(line.answer, (uint8_t)v);
            if (line.complete) line.answer_ms = t - config_last_ms_;
        }
        return;
    }
}

// What the modem had when it began to send this byte: every stream byte
// whose stop bit had gone by then (this end traces a byte as it starts, the
// modem's as it is complete; the modem's own trace has only what it heard).
uint64_t Analyser::modem_had(const Received& r, uint64_t& record) const {
    const Stream& s = stream();
    uint64_t had = s.bytes;
    if (a_.end == End::Pc && r.sampled_rate) {
        double modem_start = r.t_ms - (wire::BITS_PER_CHARACTER - 0.5) * 1000.0 / r.sampled_rate;
        // A receiver has a character at the middle of its stop bit.
        double heard = (wire::BITS_PER_CHARACTER - 0.5) * 1000.0 / (s.rate ? s.rate : r.sampled_rate);
        while (had > 0 && s.bytes - had < RECENT && recent_[(had - 1) % RECENT].t_ms + heard > modem_start + 0.001)
            --had;
    }
    if (a_.end == End::Modem) {
        // The modem's trace can hold bytes it heard after the one it
        // answered before its answer: their times tell.
        while (had > 0 && s.bytes - had < RECENT && recent_[(had - 1) % RECENT].t_ms > r.t_ms + 0.001) --had;
    }
    record = s.records + 1;
    if (had > 0 && s.bytes - had < RECENT) record = recent_[(had - 1) % RECENT].record;
    else if (had == 0) record = 1;
    return had;
}

Analysis Analyser::result() const {
    Analysis a = a_;
    a.last_ms = t_last_;
    if (end_ms_ > a.last_ms) a.last_ms = end_ms_;
    if (!a.phases.empty()) a.phases.back().end_ms = a.last_ms;
    for (Stream* s : {&a.loader, &a.code}) {
        if (!s->seen || s->bytes == 0) continue;
        double one = char_ms(s->rate);
        double span = s->end_ms - s->start_ms + one;
        s->line_use = span > 0 ? (double)s->bytes * one / span : 0;
    }
    if (xoff_) {
        XoffSpan open = xoff_span_;
        open.ms = a.last_ms - open.start_ms;
        open.ended = false;
        count_xoff(a, xoff_phase_, open);
    }
    a.facts.exit_code = end_exit_;
    a.facts.end_reason = end_reason_;
    a.end_seen = end_ms_ >= 0;
    a.flash_erased = erased_;
    if (a.facts.rate == 0) a.facts.rate = a.rate;
    if (state_ != State::Failed) decide_at_end(a);
    a.sentence = sentence_for(a);
    return a;
}

// The byte that came where the echo of the sync byte belonged: its value
// both ways, its rates, and how long after the sync byte it came.
void Analyser::note_echo_byte(Facts& f, const Received& shown) const {
    f.byte = shown.sent;
    f.byte_at_pc = shown.at_pc;
    f.garbled = shown.garbled;
    f.sent_rate = shown.sent_rate;
    f.sampled_rate = shown.sampled_rate;
    f.after_ms = shown.t_ms - sync_ms_;
}

void Analyser::decide_at_end(Analysis& a) const {
    const bool end_known = end_ms_ >= 0;
    const double end_t = a.last_ms;
    // A wait that was still open when the trace ended ran out only where
    // the trace shows it. With orv's end mark the run's exit code must be
    // the one the wait gives (a run ended otherwise, by a signal or a lost
    // line, gave up no wait); without an exit code in the trace (orv-modem's
    // end, or a trace cut short), the trace must cover the whole wait but
    // the last tick, which may come early.
    auto ran_out = [&](double since, int ticks, int status) {
        if (end_known && end_exit_ >= 0)
            return end_exit_ == status && end_t - since >= ticks * wire::TICK_MS * 0.9;
        return end_t - since >= (ticks - 1) * wire::TICK_MS;
    };
    auto decide = [&](Outcome o, int status, double t) {
        a.outcome = o;
        a.status = status;
        a.pass = pass_;
        a.failed_ms = t;
    };
    a.pass = pass_;
    a.status = -1;
    switch (state_) {
    case State::Idle: a.outcome = Outcome::NoDownload; return;
    case State::Entry:
    case State::ReadyWait:
        // The PC sends the sync byte once its ready wait has run out; a
        // modem that was not listening does not hear it.
        if (!ready_ && end_known && ran_out(handshake_ms_, wire::HANDSHAKE_TICKS, wire::HANDSHAKE_FAILED)) {
            a.facts.waited_ms = wire::HANDSHAKE_TICKS * wire::TICK_MS;
            a.facts.count = junk_;
            a.facts.rate = a.rate;
            decide(Outcome::NoReady, wire::HANDSHAKE_FAILED, handshake_ms_ + a.facts.waited_ms);
            return;
        }
        break;
    case State::EchoWait:
    case State::Drain: {
        bool drain_done =
            state_ == State::EchoWait || (!pc_rate_told_ && end_t - sync_ms_ > wire::DRAIN_TICKS * wire::TICK_MS);
        double bound = handshake_ms_ + wire::HANDSHAKE_TICKS * wire::TICK_MS;
        if (drain_done && ran_out(handshake_ms_, wire::HANDSHAKE_TICKS, wire::HANDSHAKE_FAILED)) {
            double listened_from =
                state_ == State::EchoWait ? drain_end_ms_ : sync_ms_ + wire::DRAIN_TICKS * wire::TICK_MS;
            a.facts.waited_ms = (end_known && end_exit_ >= 0 ? end_t : end_t < bound ? end_t : bound) - listened_from;
            if (drain_byte_) note_echo_byte(a.facts, drain_first_);
            decide(drain_byte_ ? Outcome::EchoInDrain : Outcome::EchoMissing, wire::HANDSHAKE_FAILED, listened_from);
            return;
        }
        break;
    }
    case State::EraseStart:
    case State::EraseEnd: {
        double since = state_ == State::EraseStart ? pass_sent_ms_ : erase_start_ms_;
        if (ran_out(since, wire::ERASE_WAIT_TICKS, wire::NOT_RESPONDING)) {
            a.facts.waited_ms = wire::ERASE_WAIT_TICKS * wire::TICK_MS;
            a.facts.byte = state_ == State::EraseEnd ? erase_start_ : -1;
            decide(Outcome::EraseSilent, wire::NOT_RESPONDING, since);
            return;
        }
        break;
    }
    case State::Stream:
        if (xoff_ && ran_out(xoff_span_.start_ms, wire::CONGESTION_TICKS, wire::NOT_RESPONDING)) {
            a.facts.count = xoff_had_;
            a.facts.waited_ms = end_t - xoff_span_.start_ms;
            decide(Outcome::StreamStalled, wire::NOT_RESPONDING, xoff_span_.start_ms);
            return;
        }
        break;
    case State::Verdict:
        if (ran_out(stream_end_ms_, wire::VERDICT_TICKS, wire::NOT_RESPONDING)) {
            a.facts.waited_ms = wire::VERDICT_TICKS * wire::TICK_MS;
            decide(Outcome::VerdictMissing, wire::NOT_RESPONDING, stream_end_ms_);
            return;
        }
        break;
    case State::Config: {
        // The download went through; only an end that says so ends the run
        // well: a trace cut short, a lost line or a signal leave the
        // configuration line in hand where it was.
        int in_hand = a.config.empty() ? 0 : a.config.back().number;
        bool ends_well = end_known && (end_exit_ == 0 || end_exit_ < 0);
        if (ends_well && !a.config.empty() && !a.config.back().complete) {
            a.facts.config_line = in_hand;
            decide(Outcome::ConfigNotTaken, 0, a.config.back().t_ms);
            return;
        }
        // Held before the next line's first byte: only the run's end, long
        // after the hold began, tells that there was one the PC could not send.
        if (xoff_ && (ends_well || !end_known) && ran_out(xoff_span_.start_ms, wire::CONGESTION_TICKS, 0)) {
            a.facts.config_line = (int)a.config.size() + 1;
            decide(Outcome::ConfigNotTaken, 0, xoff_span_.start_ms);
            return;
        }
        if (ends_well) {
            decide(Outcome::Success, 0, 0);
            return;
        }
        a.facts.config_line = in_hand;
        break;
    }
    default: break;
    }
    a.outcome = Outcome::Incomplete;
    a.failed_ms = end_t;
    // The exit code is the one the trace holds, if it holds one.
    if (end_known && end_exit_ >= 0) a.status = end_exit_;
    if (state_ == State::Stream || state_ == State::StreamWait) a.facts.count = stream().bytes;
}

} // namespace diagnosis
