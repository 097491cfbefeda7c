// The stand-in's core: the characters it hears put in time order, the timers
// of the phase it is in, and its transmitter; each heard character goes to
// the section of the phase (handshake, records, command mode).
#include "modem/standin.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "modem/modem_wire.h"

namespace modem {

namespace {

// Runs the modem as a queue of timed events on a clock its caller supplies. line_in() turns each
// character into one or more receive times in core.pending; advance() merges these with
// core.timers in time order, and hear() journals a character and gives it to the handler of the
// current phase. Handlers answer with send(), whose output waits for pop_output(), and with
// after_ns(), which adds timers. Since set_phase() clears the timers, a handler must change phase
// first and schedule afterwards. Characters should be given before advance() passes their time, or
// they are handled late.
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

// The receiver has a character at the middle of its stop bit (8N1: 9.5 bits).
uint64_t received_offset_ns(uint32_t rate) { return 19ull * 1000000000ull / (2ull * rate); }

} // namespace

const char* pass_name(int pass_index) { return pass_index ? "code" : "loader"; }

std::string byte_text(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", unsigned(v) & 0xFFu);
    return b;
}

bool Journal::has_event(const std::string& text) const {
    for (const ModemEvent& e : events)
        if (e.text.find(text) != std::string::npos) return true;
    return false;
}

Standin::Standin(const Options& options, Sampler sampler_fn) : opt(options), sampler(std::move(sampler_fn)) {
    // A modem that starts in its loader needs no loader pass, so the first pass it expects is the
    // code pass.
    core.pass = opt.starts_in_loader ? 1 : 0;
}

void Standin::line_in(uint8_t byte, uint32_t rate, const line::Framing& framing, uint64_t start_ns) {
    // Rate 0 would divide by zero in received_offset_ns.
    if (rate == 0) return;
    const bool same_framing = framing.data_bits == 8 && framing.parity == 0;
    const uint32_t rx_rate = core.listen_rate ? core.listen_rate : rate; // auto-bauding takes the sender's rate
    std::vector<HeardChar> got;
    // Heard intact when rate, data bits and parity agree, or when there is no sampler. At 57600
    // bit/s the character counts as received 164930 ns after its start bit.
    if ((rx_rate == rate && same_framing) || !sampler) {
        got.push_back(HeardChar{.t_ns = start_ns + received_offset_ns(rate),
                                .byte = byte,
                                .sent_rate = rate,
                                .listen_rate = core.listen_rate});
    } else {
        std::vector<std::pair<uint8_t, uint64_t>> sampled;
        // The sampler may return nothing, and then the modem hears nothing, or several characters,
        // each with its own offset.
        sampler(byte, rate, framing, rx_rate, sampled);
        for (const auto& s : sampled)
            got.push_back(HeardChar{.t_ns = start_ns + s.second,
                                    .byte = s.first,
                                    .sent_rate = rate,
                                    .listen_rate = core.listen_rate,
                                    .garbled = true});
    }
    for (const HeardChar& c : got) {
        // Searched from the back because a new character usually belongs there. Equal times keep
        // their order of arrival.
        auto it = core.pending.end();
        while (it != core.pending.begin() && std::prev(it)->t_ns > c.t_ns) --it;
        core.pending.insert(it, c);
    }
}

void Standin::advance(uint64_t now_ns) {
    for (;;) {
        const uint64_t tp = core.pending.empty() ? NEVER : core.pending.front().t_ns;
        const uint64_t tt = core.timers.empty() ? NEVER : core.timers.begin()->first;
        const uint64_t t = std::min(tp, tt);
        if (t == NEVER || t > now_ns) break;
        // A character given late may lie before the clock; it is then handled at the current time,
        // as the clock must not run backwards.
        core.now_ns = std::max(core.now_ns, t);
        // At equal times the timer goes first, so a phase change due at that instant decides who
        // gets the character.
        if (tt <= tp) {
            auto it = core.timers.begin();
            // Moved out and erased before it runs: the action may call set_phase(), which clears
            // the map and would destroy it while running.
            Action fn = std::move(it->second);
            core.timers.erase(it);
            fn();
        } else {
            HeardChar c = core.pending.front();
            core.pending.pop_front();
            hear(c);
        }
    }
    // The clock reaches now_ns even when nothing was due, so later delays count from there.
    core.now_ns = std::max(core.now_ns, now_ns);
}

uint64_t Standin::next_due_ns() const {
    uint64_t t = NEVER;
    if (!core.pending.empty()) t = core.pending.front().t_ns;
    if (!core.timers.empty()) t = std::min(t, core.timers.begin()->first);
    return t;
}

bool Standin::pop_output(SentChar& out) {
    if (core.outbox.empty()) return false;
    out = core.outbox.front();
    core.outbox.pop_front();
    return true;
}

// During advance() the delay counts from the time of the event being handled, not from the
// caller's now, so a late call does not stretch a chain of delays.
void Standin::after_ns(uint64_t delay_ns, Action fn) { core.timers.emplace(core.now_ns + delay_ns, std::move(fn)); }

void Standin::send(uint8_t byte) {
    if (opt.silent || core.tx_rate == 0) return;
    // A byte waits for the one before it to leave, 10 bits each: two sent at time 0 at 115200
    // bit/s start at 0 and 86805 ns.
    SentChar c{std::max(core.now_ns, core.tx_free_ns), byte, core.tx_rate};
    core.tx_free_ns = c.start_ns + 10ull * 1000000000ull / core.tx_rate;
    core.outbox.push_back(c);
    history.sent.push_back(c);
}

void Standin::send_xoff() {
    ++history.xoffs;
    const size_t before = history.sent.size();
    send(wire::XOFF);
    if (history.sent.size() == before) return; // a silent modem sent nothing
    open_hold_ = int(history.holds.size());
    history.holds.push_back(Hold{history.sent.back().start_ns, NEVER_NS});
    // Both copies get the index: the outbox copy travels to the line, which can hand it back to
    // hold_char_sent().
    history.sent.back().hold = core.outbox.back().hold = open_hold_;
}

void Standin::send_xon() {
    ++history.xons;
    const size_t before = history.sent.size();
    send(wire::XON);
    // An XON with no hold open is still sent and counted, but closes nothing.
    if (open_hold_ < 0 || history.sent.size() == before) return;
    history.holds[size_t(open_hold_)].xon_ns = history.sent.back().start_ns;
    history.sent.back().hold = core.outbox.back().hold = open_hold_;
    open_hold_ = -1;
}

void Standin::hold_char_sent(const SentChar& c, uint64_t t_ns) {
    if (c.hold < 0 || size_t(c.hold) >= history.holds.size()) return;
    Hold& h = history.holds[size_t(c.hold)];
    // Times only move later, since a line can delay a character but not send it before the modem
    // asked.
    if (c.byte == wire::XOFF) h.xoff_ns = std::max(h.xoff_ns, t_ns);
    else if (h.xon_ns != NEVER_NS) h.xon_ns = std::max(h.xon_ns, t_ns);
}

std::vector<uint32_t> Journal::bytes_after_xoff() const {
    // Characters are heard in time order.
    auto after = [this](uint64_t t) {
        // Finds the first character heard later than t. With characters at 100, 200, 300 and 400,
        // an XOFF at 150 and an XON at 300 count two. A hold still open counts to the end.
        return std::upper_bound(heard.begin(), heard.end(), t,
                                [](uint64_t v, const HeardChar& c) { return v < c.t_ns; });
    };
    std::vector<uint32_t> counts;
    // An XOFF that went out no sooner than its XON was due (both written in
    // one go) held nothing back.
    for (const Hold& h : holds)
        counts.push_back(h.xon_ns > h.xoff_ns ? uint32_t(after(h.xon_ns) - after(h.xoff_ns)) : 0u);
    return counts;
}

void Standin::event(const std::string& text) { history.events.push_back(ModemEvent{core.now_ns, text}); }

void Standin::set_phase(Phase p) {
    core.phase = p;
    // Whatever the old phase had scheduled no longer applies.
    core.timers.clear();
    // The timer this flag stands for has just been dropped with the others.
    stream.gap_timer_pending = false;
}

// Drops the stream's state and returns to auto-bauding, but keeps core.pass, so the modem still
// expects the same pass when the next entry sequence comes.
void Standin::go_idle(const std::string& why) {
    event(std::string("idle: ") + why);
    stream.buffer.clear();
    stream.flash_busy = false;
    stream.flow_held = stream.fault_held = false;
    handshake.window_len = 0;
    core.listen_rate = 0;
    if (open_hold_ >= 0) history.holds[size_t(open_hold_)].xon_ns = core.now_ns; // it forgets the hold
    open_hold_ = -1;
    set_phase(Phase::Idle);
}

void Standin::hear(const HeardChar& c) {
    // Journalled before the phase is looked at, so characters ignored in a busy phase still count
    // in the record and in bytes_after_xoff().
    history.heard.push_back(c);
    switch (core.phase) {
    case Phase::Idle: handshake_idle_byte(*this, c); break;
    case Phase::WaitSync: handshake_sync_byte(*this, c); break;
    case Phase::WaitPass: handshake_pass_byte(*this, c); break;
    case Phase::Stream: records_byte(*this, c); break;
    case Phase::Command: command_byte(*this, c); break;
    default: break; // busy: what comes now is not listened to
    }
}

} // namespace modem
