// The handshake of a pass as the PC's end decides it: the entry sequence and
// the ready answer, the sync byte, the drain and the echo, the identity, the
// pass code and the flash erase.
#include <string>

#include "diagnosis/trackers.h"

namespace diagnosis {

namespace {

// Follows the handshake of one pass as a state machine fed with the bytes of both directions.
// begin resets it on the first entry byte; after that pc_byte and modem_byte share step, and each
// moves it on when its side's expected byte arrives. A failure fills in the facts and ends through
// fail, while a good erase end hands over to the stream. Waits that ran out in silence have no
// byte to show them, so decide_at_end settles those when the trace is over.
constexpr size_t HANDSHAKE_PER_PASS_ROLES = 64; // beyond this, bytes of one kind are only counted

// Indexed by the number of identity bytes already in, so the order must be that of the line;
// refused relies on the same positions.
const char* const IDENTITY_ROLES[wire::IDENTITY_LENGTH] = {"country", "platform", "zero byte", "last identity byte"};

constexpr double DRAIN_MS = wire::DRAIN_TICKS * wire::TICK_MS;
constexpr double HANDSHAKE_MS = wire::HANDSHAKE_TICKS * wire::TICK_MS;

// Takes an int so that a negative value, meaning nothing usable arrived, matches no entry.
bool is_ready(int b) {
    for (uint8_t r : wire::READY)
        if (b == r) return true;
    return false;
}

// Adds a row to the table for the reader. No decision rests on these rows, so leaving some out
// does not disturb the counters or steps.
void note_handshake(Followed& f, bool from_pc, const LineByte& b, const std::string& role) {
    std::vector<HandshakeByte>& kept = f.a.handshake;
    if (kept.size() >= MAX_HANDSHAKE_KEPT) return;
    // Junk and chatter are kept only up to a point: the table is for reading.
    size_t same = 0;
    // Counts back from the newest row only while pass and role stay the same. A 65th "dropped" in
    // a row is left out, but a row of another role starts the count afresh.
    for (size_t i = kept.size(); i-- > 0 && kept[i].pass == f.pass && kept[i].role == role;) ++same;
    if (same >= HANDSHAKE_PER_PASS_ROLES) return;
    HandshakeByte h;
    h.pass = f.pass;
    h.t_ms = b.t_ms;
    h.from_pc = from_pc;
    h.byte = b.sent;
    h.sent_rate = b.sent_rate;
    h.sampled_rate = b.sampled_rate;
    h.garbled = b.garbled;
    h.role = role;
    kept.push_back(h);
}

} // namespace

void HandshakeTracker::begin(Followed& f, const LineByte& b) {
    begin_phase(f, f.pass == 1 ? PhaseKind::HandshakeLoader : PhaseKind::HandshakeCode, b.t_ms);
    start_ms = b.t_ms;
    // The byte that led here was the first of the sequence, so one is already matched. The index
    // is both the count so far and the place of the next byte expected.
    entry = EntryState{.index = 1};
    echo = EchoState{};
    identity = IdentityState{};
    erase = EraseState{};
    step = Step::Entry;
    note_handshake(f, true, b, "entry 1/" + std::to_string(wire::ENTRY_LENGTH));
}

void HandshakeTracker::drain_over(double t) {
    echo.drain_end_ms = t;
    step = Step::EchoWait;
}

// A change to the listening rate marks the exact end of the drain. Other rates, or a change at
// another step, mean nothing here.
void HandshakeTracker::rate_changed(double t, uint32_t rate) {
    if (step == Step::Drain && rate == wire::SYNC_LISTEN_RATE) drain_over(t);
}

Stage HandshakeTracker::pc_byte(Followed& f, const LineByte& b) {
    const double t = b.t_ms;
    switch (step) {
    case Step::Entry:
        // A byte that does not fit is passed over without restarting the sequence.
        if (b.sent == wire::ENTRY[entry.index]) {
            ++entry.index;
            note_handshake(f, true, b,
                           "entry " + std::to_string(entry.index) + "/" + std::to_string(wire::ENTRY_LENGTH));
            if (entry.index == wire::ENTRY_LENGTH) {
                entry.end_ms = t;
                step = Step::ReadyWait;
            }
            return Stage::Handshake;
        }
        if (b.sent != wire::SYNC) return Stage::Handshake;
        // A sync byte ends the entry even when the sequence is not complete. Its own time becomes
        // the end of the entry, so the wait worked out below is then zero.
        entry.end_ms = t;
        [[fallthrough]];
    case Step::ReadyWait:
        if (b.sent != wire::SYNC) return Stage::Handshake;
        echo.sync_ms = t;
        note_handshake(f, true, b, "sync");
        // The sync byte went out without a ready answer, so the wait had run out. The facts
        // describe the first stray byte, and count tells how many there were; with none, the
        // byte's facts stay untouched.
        if (!entry.ready) {
            Facts& facts = f.a.facts;
            facts.waited_ms = t - entry.end_ms;
            facts.count = entry.junk;
            if (entry.junk) {
                facts.byte = entry.first_junk.sent;
                facts.byte_at_pc = entry.first_junk.at_pc;
                facts.garbled = entry.first_junk.garbled;
                facts.sent_rate = entry.first_junk.sent_rate;
                facts.sampled_rate = entry.first_junk.sampled_rate;
            }
            return fail(f, Outcome::NoReady, wire::HANDSHAKE_FAILED, t);
        }
        echo.drain_end_ms = 0;
        step = Step::Drain;
        return Stage::Handshake;
    case Step::Identity:
        // What the PC sends decides here: its pass number means that it accepted the identity. The
        // checks made in modem_byte serve only to explain a refusal.
        if (b.sent == wire::PASS_NUMBER[f.pass]) {
            note_handshake(f, true, b, "pass number");
            erase.pass_code_count = 0;
            step = Step::PassCode;
            return Stage::Handshake;
        }
        if (b.sent != wire::REFUSAL) return Stage::Handshake;
        note_handshake(f, true, b, "refusal");
        return refused(f, t);
    case Step::PassCode:
        note_handshake(f, true, b, "pass code");
        if (++erase.pass_code_count == wire::PASS_CODE_LENGTH) {
            // The wait for the erase start is measured from the last byte of the pass code.
            erase.pass_sent_ms = t;
            step = Step::EraseStart;
        }
        return Stage::Handshake;
    case Step::Drain:
    case Step::EchoWait:
    case Step::EraseStart:
    case Step::EraseEnd: return Stage::Handshake;
    }
    return Stage::Handshake;
}

// The PC sent its refusal: for the first thing it found wrong with the identity.
Stage HandshakeTracker::refused(Followed& f, double t) {
    Facts& facts = f.a.facts;
    facts.count = identity.count;
    // Length comes first, because the platform and country are checked only once all identity
    // bytes are in. What is left after those two is the zero byte.
    if (identity.count < wire::IDENTITY_LENGTH) {
        facts.waited_ms = t - start_ms;
        return fail(f, Outcome::IdentityShort, wire::HANDSHAKE_FAILED, t);
    }
    if (!platform_ok) {
        facts.byte = identity.bytes[1];
        return fail(f, Outcome::PlatformRefused, wire::PLATFORM_MISMATCH, t);
    }
    if (!country_ok) {
        facts.byte = identity.bytes[0];
        return fail(f, Outcome::CountryRefused, wire::COUNTRY_MISMATCH, t);
    }
    facts.byte = identity.bytes[2];
    return fail(f, Outcome::ZeroRefused, wire::HANDSHAKE_FAILED, t);
}

Stage HandshakeTracker::modem_byte(Followed& f, const LineByte& r) {
    const double t = r.t_ms;
    // A byte without a usable value here still moves the later steps on, with the value it was
    // sent with. Ready answer and echo are stricter and test at_pc itself.
    const int v = r.at_pc >= 0 ? r.at_pc : r.sent; // the value the protocol goes by
    switch (step) {
    case Step::Entry:
    case Step::ReadyWait:
        if (!entry.ready && r.at_pc >= 0 && is_ready(r.at_pc)) {
            entry.ready = true;
            note_handshake(f, false, r, "ready answer");
            return Stage::Handshake;
        }
        // Keeps the first stray byte for the sentence and counts the rest. Nothing is counted once
        // the ready answer is in.
        if (!entry.ready && entry.junk++ == 0) entry.first_junk = r;
        note_handshake(f, false, r, entry.ready ? "after the ready answer" : "dropped");
        return Stage::Handshake;
    case Step::Drain:
        // If the trace tells the PC's rate changes, only rate_changed can end the drain; otherwise
        // its fixed length does. Bytes inside it are dropped, with the first kept as the likely
        // echo.
        if (f.pc_rate_told || t - echo.sync_ms <= DRAIN_MS) {
            if (!echo.drain_byte) {
                echo.drain_byte = true;
                echo.drain_first = r;
            }
            note_handshake(f, false, r, "dropped in the drain");
            return Stage::Handshake;
        }
        // No event marked the end, so it is set back to where the drain ran out, and this byte is
        // then judged as the echo.
        drain_over(echo.sync_ms + DRAIN_MS);
        [[fallthrough]];
    case Step::EchoWait:
        if (r.at_pc == wire::SYNC && !r.garbled) {
            note_handshake(f, false, r, "echo");
            identity.count = 0;
            step = Step::Identity;
            return Stage::Handshake;
        }
        note_handshake(f, false, r, "in place of the echo");
        // If something was dropped in the drain, that byte is blamed instead of this one. With the
        // sync byte at 1,000 ms and the dropped one at 1,010, after_ms is 10, whenever the present
        // byte came.
        note_echo_byte(f.a.facts, echo.drain_byte ? echo.drain_first : r);
        return fail(f, echo.drain_byte ? Outcome::EchoInDrain : Outcome::EchoWrong, wire::HANDSHAKE_FAILED, t);
    case Step::Identity:
        if (identity.count >= wire::IDENTITY_LENGTH) {
            note_handshake(f, false, r, "after the identity");
            return Stage::Handshake;
        }
        note_handshake(f, false, r, IDENTITY_ROLES[identity.count]);
        identity.bytes[identity.count++] = (uint8_t)v;
        if (identity.count == wire::IDENTITY_LENGTH) {
            // The tables are signed, so the raw bytes are cast before comparing; unsigned, 0xB5
            // would be 181 and never equal -75.
            int platform = (int8_t)identity.bytes[1];
            for (int8_t p : wire::SUPPORTED_PLATFORMS) platform_ok = platform_ok || platform == p;
            if (identity.bytes[0] == wire::COUNTRY_ANY) country_ok = true;
            for (int8_t c : wire::SUPPORTED_COUNTRIES) country_ok = country_ok || (int8_t)identity.bytes[0] == c;
        }
        return Stage::Handshake;
    // An answer before the whole pass code was seen is still taken as the erase start, with its
    // own time as the end of the pass code.
    case Step::PassCode: erase.pass_sent_ms = t; [[fallthrough]];
    case Step::EraseStart:
        note_handshake(f, false, r, "erase start");
        // Whatever its value, the first byte here counts as the start of the erase and marks the
        // flash as erased.
        f.erased = true;
        erase.start = (uint8_t)v;
        erase.start_ms = t;
        step = Step::EraseEnd;
        return Stage::Handshake;
    case Step::EraseEnd:
        note_handshake(f, false, r, "erase end");
        if (v == wire::ERASE_DONE) return Stage::Stream;
        f.a.facts.byte = v;
        f.a.facts.after_ms = t - erase.start_ms;
        return fail(f, Outcome::EraseFailed, exit_of_modem_byte(v), t);
    }
    return Stage::Handshake;
}

// The byte that came where the echo of the sync byte belonged: its value
// both ways, its rates, and how long after the sync byte it came.
void HandshakeTracker::note_echo_byte(Facts& facts, const LineByte& shown) const {
    facts.byte = shown.sent;
    facts.byte_at_pc = shown.at_pc;
    facts.garbled = shown.garbled;
    facts.sent_rate = shown.sent_rate;
    facts.sampled_rate = shown.sampled_rate;
    facts.after_ms = shown.t_ms - echo.sync_ms;
}

// Returns true only if a wait that ran out explains the end; false leaves the handshake undecided.
bool HandshakeTracker::decide_at_end(const Followed& f, const TraceEnd& end, Analysis& a) const {
    switch (step) {
    case Step::Entry:
    case Step::ReadyWait:
        // The PC sends the sync byte once its ready wait has run out; a
        // modem that was not listening does not hear it.
        if (entry.ready || !end.known || !end.ran_out(start_ms, wire::HANDSHAKE_TICKS, wire::HANDSHAKE_FAILED))
            return false;
        a.facts.waited_ms = HANDSHAKE_MS;
        a.facts.count = entry.junk;
        a.facts.rate = a.rate;
        decide(a, Outcome::NoReady, wire::HANDSHAKE_FAILED, start_ms + a.facts.waited_ms);
        return true;
    case Step::EchoWait:
    case Step::Drain: {
        // With rate changes in the trace, a drain still open was never seen to end. Without them,
        // the time since the sync byte tells.
        bool drain_done = step == Step::EchoWait || (!f.pc_rate_told && end.t_ms - echo.sync_ms > DRAIN_MS);
        if (!drain_done || !end.ran_out(start_ms, wire::HANDSHAKE_TICKS, wire::HANDSHAKE_FAILED)) return false;
        double bound = start_ms + HANDSHAKE_MS;
        double listened_from = step == Step::EchoWait ? echo.drain_end_ms : echo.sync_ms + DRAIN_MS;
        // A known exit ends the listening at the trace's end. Otherwise it stops at the earlier of
        // that end and the handshake's limit: with a limit at 5,000 ms and an end at 7,000, it is
        // 5,000.
        double stopped = end.known && end.exit >= 0 ? end.t_ms : end.t_ms < bound ? end.t_ms : bound;
        a.facts.waited_ms = stopped - listened_from;
        if (echo.drain_byte) note_echo_byte(a.facts, echo.drain_first);
        decide(a, echo.drain_byte ? Outcome::EchoInDrain : Outcome::EchoMissing, wire::HANDSHAKE_FAILED, listened_from);
        return true;
    }
    case Step::EraseStart:
    case Step::EraseEnd: {
        // Each half of the erase has its own full wait, so the second is counted from the start
        // byte.
        double since = step == Step::EraseStart ? erase.pass_sent_ms : erase.start_ms;
        if (!end.ran_out(since, wire::ERASE_WAIT_TICKS, wire::NOT_RESPONDING)) return false;
        a.facts.waited_ms = wire::ERASE_WAIT_TICKS * wire::TICK_MS;
        // The -1 tells sentence_for that not even the start was reported.
        a.facts.byte = step == Step::EraseEnd ? erase.start : -1;
        decide(a, Outcome::EraseSilent, wire::NOT_RESPONDING, since);
        return true;
    }
    case Step::Identity:
    case Step::PassCode: return false;
    }
    return false;
}

} // namespace diagnosis
