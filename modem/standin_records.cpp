/*
 * Carries an image stream from the first byte after the erase to the restart. Bytes enter through
 * records_byte into a queue; parse_buffered feeds them to the record parser until a data record
 * makes the flash busy, and a timer resumes it when the write time is over. Delayed work comes
 * back through callbacks on m, so the phase, the hold flags and the gap generation in the shared
 * stream state decide whether a callback still applies. records_begin must run first to reset that
 * state.
 */
#include "modem/standin_records.h"

#include <algorithm>
#include <string>

#include "modem/standin.h"
#include "modem/standin_command.h"
#include "modem/modem_wire.h"

namespace modem {

namespace {

void stream_error(Standin& m, uint8_t code, const std::string& why) {
    m.send(code);
    m.go_idle(why + ", sent " + std::to_string(code));
}

void gap_check(Standin& m, uint64_t gen);

// The stream's gap limit runs from the last byte heard; one timer follows
// the deadline instead of one per byte.
void arm_gap(Standin& m) {
    StreamState& s = m.stream;
    if (m.core.phase != Phase::Stream || s.flow_held || s.fault_held) return;
    // The deadline moves even while a timer is pending. With a limit of 100 ms, bytes at 0 and 60
    // ms put it at 160; the timer fires at 100 and gap_check rearms it for the remaining 60.
    s.gap_deadline = m.core.now_ns + uint64_t(m.opt.gap_limit_ms) * 1000000ull;
    if (s.gap_timer_pending) return;
    s.gap_timer_pending = true;
    const uint64_t gen = ++s.gap_gen;
    m.after_ns(s.gap_deadline - m.core.now_ns, [&m, gen] { gap_check(m, gen); });
}

void gap_check(Standin& m, uint64_t gen) {
    StreamState& s = m.stream;
    // The generation is compared before the pending flag is touched: after a hold, that flag may
    // belong to a newer timer.
    if (gen != s.gap_gen || m.core.phase != Phase::Stream) return;
    s.gap_timer_pending = false;
    if (s.flow_held || s.fault_held) return;
    if (m.core.now_ns >= s.gap_deadline) {
        stream_error(m, wire::ERR_GAP, "gap of more than " + std::to_string(m.opt.gap_limit_ms) + " ms in the stream");
        return;
    }
    s.gap_timer_pending = true;
    const uint64_t next = ++s.gap_gen;
    m.after_ns(s.gap_deadline - m.core.now_ns, [&m, next] { gap_check(m, next); });
}

// ordered: the hold is an ordered fault, not the buffer's high water.
void send_xoff(Standin& m, bool ordered) {
    StreamState& s = m.stream;
    // Two holds can overlap. The second sets its flag without another XOFF, and send_xon stays
    // silent until both flags are down.
    const bool was_held = s.flow_held || s.fault_held;
    if (ordered) s.fault_held = true;
    else s.flow_held = true;
    if (was_held) return;
    m.send_xoff();
    // The modem holds the line itself: its silence is no gap.
    ++s.gap_gen;
    s.gap_timer_pending = false;
}

void send_xon(Standin& m, bool ordered) {
    StreamState& s = m.stream;
    if (ordered) s.fault_held = false;
    else s.flow_held = false;
    if (s.flow_held || s.fault_held) return;
    m.send_xon();
    arm_gap(m);
}

void verdict(Standin& m) {
    const int pass = m.core.pass;
    const int v = m.opt.verdict.at(pass);
    // The flash is copied before the verdict is acted on, so a failed or withheld verdict leaves
    // its image in the history too.
    m.history.flash_after[pass] = m.flash_memory.bytes();
    m.history.has_flash[pass] = true;
    m.history.verdicts[pass] = v;
    if (v != NO_BYTE) m.send(uint8_t(v));
    if (v != wire::VERDICT_OK) {
        m.go_idle(v == NO_BYTE ? std::string("verdict withheld") : "verdict " + std::to_string(v));
        return;
    }
    m.set_phase(Phase::Restarting);
    m.event("verdict " + std::to_string(wire::VERDICT_OK) + ", restarting into the " + (pass ? "new code" : "loader"));
    m.after_ms(m.opt.restart_ms.at(pass), [&m] {
        // Pass 0 loaded the loader, so the modem goes idle to hear a second handshake as pass 1;
        // after pass 1 the new code takes commands.
        if (m.core.pass == 0) {
            m.core.pass = 1;
            m.go_idle("loader running");
            return;
        }
        command_begin(m);
    });
}

void parse_buffered(Standin& m);

// A whole record from the parser: into the flash, or the stream's end.
void record_done(Standin& m, const HexRecord& r) {
    StreamState& s = m.stream;
    const int pass = m.core.pass;
    const std::string which = "record " + std::to_string(m.history.records[pass] + 1);
    if (!r.checksum_ok) {
        ++m.history.bad_checksums;
        stream_error(m, wire::ERR_LINE_CHECKSUM, "bad checksum in " + which);
        return;
    }
    switch (r.type) {
    case REC_DATA: {
        for (unsigned i = 0; i < r.count; ++i) {
            // The offset wraps within its 64 KB segment: segment 0x1000, address 0xFFFF, i = 1
            // gives 0x10000, not 0x20000.
            const uint32_t linear = uint32_t(s.segment) * 16u + ((uint32_t(r.address) + i) & 0xFFFFu);
            if (!m.flash_memory.program(linear, r.data[i])) {
                // The bytes before the failed one are in the flash: the
                // journal counts them, though the record is not whole.
                m.history.data_bytes[pass] += i;
                stream_error(m, wire::ERR_WRITE, "flash write failed at " + std::to_string(linear) + " in " + which);
                return;
            }
        }
        ++m.history.records[pass];
        m.history.data_bytes[pass] += r.count;
        // Nanoseconds: 16 bytes at 50 us each take 800,000. At zero the parser goes straight on to
        // the next record.
        const uint64_t busy = uint64_t(r.count) * m.opt.flash_write_us_per_byte * 1000ull;
        if (busy) {
            s.flash_busy = true;
            m.after_ns(busy, [&m] {
                m.stream.flash_busy = false;
                parse_buffered(m);
            });
        }
        return;
    }
    case REC_EXT_SEGMENT:
        // A wrong length leaves the switch for the malformed-record error at the end.
        if (r.count != 2) break;
        // High byte first; it holds for later data records until another such record or a new
        // stream.
        s.segment = uint16_t((r.data[0] << 8) | r.data[1]);
        ++m.history.records[pass];
        return;
    case REC_START_SEGMENT:
        if (r.count != 4) break;
        ++m.history.records[pass];
        return;
    case REC_EOF:
        if (r.count != 0) break;
        ++m.history.records[pass];
        m.event("end-of-file record after " + std::to_string(s.count) + " bytes");
        s.buffer.clear();
        // Nothing more will come: let the PC go if it is still held.
        if ((s.flow_held || s.fault_held) && m.opt.xon_at_end) {
            // Sent directly, because the local send_xon clears one hold and would rearm the gap
            // timer.
            m.send_xon();
        }
        s.flow_held = s.fault_held = false;
        m.set_phase(Phase::Calculating);
        m.after_ms(m.opt.calc_ms.at(pass), [&m] { verdict(m); });
        return;
    default: break;
    }
    stream_error(m, wire::ERR_LINE_CHECKSUM, "malformed " + which + " (type " + byte_text(r.type) + ")");
}

// Takes buffered bytes into the record parser while the flash is free,
// letting the PC go on once the buffer is down to its low water.
void parse_buffered(Standin& m) {
    StreamState& s = m.stream;
    // The phase is tested again for each byte, since record_done can end the stream while bytes
    // are still queued.
    while (!s.flash_busy && !s.buffer.empty() && m.core.phase == Phase::Stream) {
        const uint8_t b = s.buffer.front();
        s.buffer.pop_front();
        if (s.flow_held && s.buffer.size() <= m.opt.lowwater) send_xon(m, false);
        if (s.parser.feed(b)) record_done(m, s.parser.record());
    }
}

} // namespace

void records_begin(Standin& m) {
    StreamState& s = m.stream;
    m.set_phase(Phase::Stream);
    s.parser.reset();
    s.buffer.clear();
    s.flash_busy = false;
    // arm_gap below does nothing outside Phase::Stream or under a hold, so the phase and these
    // flags are set before it.
    s.flow_held = s.fault_held = false;
    s.count = 0;
    s.segment = 0;
    m.history.records[m.core.pass] = 0;
    m.history.data_bytes[m.core.pass] = 0;
    m.event("erased, waiting for records");
    arm_gap(m);
}

void records_byte(Standin& m, const HeardChar& c) {
    StreamState& s = m.stream;
    const int pass = m.core.pass;
    // Counted from zero, and bytes lost to overflow count too, so ordered offsets refer to what
    // the PC sent.
    const uint32_t index = s.count++;
    const StreamFault& f = m.opt.fail.at(pass);
    if (f.on && index == f.offset) {
        stream_error(m, f.byte, "ordered fault at stream byte " + std::to_string(index));
        return;
    }
    const XoffHold& x = m.opt.xoff.at(pass);
    if (x.on && index == x.offset) {
        send_xoff(m, true);
        if (!x.forever) m.after_ms(x.ms, [&m] { send_xon(m, true); });
    }
    if (s.buffer.size() >= m.opt.buffer) {
        // The byte is dropped and the stream goes on; the event is logged for the first loss,
        // later ones just raise the counter.
        if (m.history.overflows++ == 0) m.event("receive buffer overflow at stream byte " + std::to_string(index));
    } else {
        s.buffer.push_back(c.byte);
        m.history.peak_buffer = std::max<uint32_t>(m.history.peak_buffer, uint32_t(s.buffer.size()));
    }
    // Decided before arm_gap, which must see a new hold to leave the gap timer off.
    if (!s.flow_held && s.buffer.size() > m.opt.highwater) send_xoff(m, false);
    arm_gap(m);
    parse_buffered(m);
}

} // namespace modem
