#include "modem/standin_handshake.h"

#include <algorithm>
#include <string>

#include "modem/standin.h"
#include "modem/modem_wire.h"

namespace modem {

namespace {

constexpr uint32_t READY_DELAY_MS = 2;     // entry sequence heard -> first answer byte
constexpr uint32_t IDENTITY_DELAY_MS = 20; // echo out -> identity, so the PC is back at its rate
constexpr uint32_t ERASE_REPORT_MS = 5;    // pass accepted -> erase start byte
constexpr uint32_t SYNC_WAIT_MS = 12000;   // the PC gives up after about 10 s
constexpr uint32_t PASS_WAIT_MS = 12000;   // a short identity keeps the PC waiting its full 10 s

// Stray bytes a modem might put out before it answers: none is a ready
// answer or flow control, one looks like the sync byte.
constexpr uint8_t JUNK[] = {0x0D, 0x0A, 0x00, wire::SYNC, 0x7E, 0x2A, 0xFF, 0x80};

// Checked at compile time, so a byte added to JUNK that the PC could take for an answer stops the
// build.
constexpr bool junk_is_harmless() {
    for (uint8_t b : JUNK)
        if (b == wire::READY || b == wire::READY_ALT1 || b == wire::READY_ALT2 || b == wire::XON || b == wire::XOFF)
            return false;
    return true;
}
static_assert(junk_is_harmless(), "a stray byte would pass for a ready answer or flow control");

void start_erase(Standin& m) {
    m.set_phase(Phase::Erasing);
    // The flash is emptied at once, before the first report; the delays and the reported result
    // shape only what the PC sees.
    m.flash_memory.erase();
    m.after_ms(ERASE_REPORT_MS, [&m] {
        const int start = m.opt.erase_start.at(m.core.pass);
        if (start != NO_BYTE) m.send(uint8_t(start));
        // Scheduled from inside the first timer, so the erase time counts from the start byte and
        // not from the accepted pass.
        m.after_ms(m.opt.erase_ms.at(m.core.pass), [&m] {
            const int end = m.opt.erase_end.at(m.core.pass);
            if (end != NO_BYTE) m.send(uint8_t(end));
            // The option decides the outcome: any end value but ERASE_DONE, a withheld one
            // included, ends the download here.
            if (end != wire::ERASE_DONE) {
                m.go_idle("erase reported as failed");
                return;
            }
            records_begin(m);
        });
    });
}

} // namespace

// Keeps the last ENTRY_LENGTH characters and compares them each time, so a sequence is found even
// straight after stray bytes. The window is still full after a match; handshake_entry_heard()
// empties it.
bool handshake_entry_matched(Standin& m, const HeardChar& c) {
    HandshakeState& h = m.handshake;
    constexpr uint32_t N = wire::ENTRY_LENGTH;
    // A full window moves down one place, dropping its oldest character to make room for the new
    // one.
    if (h.window_len == N) {
        std::copy(h.window + 1, h.window + N, h.window);
        std::copy(h.window_rate + 1, h.window_rate + N, h.window_rate);
        h.window_len = N - 1;
    }
    h.window[h.window_len] = c.byte;
    h.window_rate[h.window_len] = c.sent_rate;
    ++h.window_len;
    if (h.window_len < N) return false;
    // All characters must also have been sent at one rate, because that rate becomes the operator
    // rate.
    for (uint32_t i = 0; i < N; ++i)
        if (h.window[i] != wire::ENTRY_SEQUENCE[i] || h.window_rate[i] != h.window_rate[0]) return false;
    return true;
}

void handshake_idle_byte(Standin& m, const HeardChar& c) {
    if (handshake_entry_matched(m, c)) handshake_entry_heard(m, c.sent_rate);
}

void handshake_entry_heard(Standin& m, uint32_t rate) {
    m.history.operator_rate = rate;
    m.core.operator_rate = rate;
    m.core.tx_rate = rate;
    m.core.listen_rate = rate;
    m.handshake.window_len = 0;
    // While answering, the modem ignores what it hears.
    m.set_phase(Phase::Answering);
    m.event("entry sequence at " + std::to_string(rate) + " bit/s, expecting the " + pass_name(m.core.pass) + " pass");
    m.after_ms(READY_DELAY_MS, [&m] {
        const int pass = m.core.pass;
        // The table is used in a circle: with 10 stray bytes, the last two are the first two
        // again.
        for (uint32_t i = 0; i < m.opt.junk.at(pass); ++i) m.send(JUNK[i % sizeof JUNK]);
        const int ready = m.opt.ready.at(pass);
        if (ready != NO_BYTE) m.send(uint8_t(ready));
        m.set_phase(Phase::WaitSync);
        // Only listening changes rate; the answer queued above still leaves at the operator rate.
        m.core.listen_rate = wire::SYNC_RATE;
        // Set after set_phase(), which would have dropped it. Hearing a sync byte and moving on
        // cancels it in the same way.
        m.after_ms(SYNC_WAIT_MS, [&m] { m.go_idle("no sync byte"); });
    });
}

void handshake_sync_byte(Standin& m, const HeardChar& c) {
    // One wrong byte is enough to give up; the modem does not wait for a later sync byte.
    if (c.byte != wire::SYNC) {
        m.go_idle("sync byte expected, heard " + byte_text(c.byte));
        return;
    }
    m.event("sync byte heard");
    const int echo = m.opt.echo.at(m.core.pass);
    if (echo == NO_BYTE) {
        m.go_idle("echo withheld");
        return;
    }
    m.set_phase(Phase::Echoing);
    m.core.listen_rate = m.core.operator_rate;
    m.after_ms(m.opt.echo_delay_ms.at(m.core.pass), [&m, echo] {
        // send() notes the rate in the character when it is called, so tx_rate can be put back on
        // the next line while the echo is still going out.
        m.core.tx_rate = wire::ECHO_RATE;
        m.send(uint8_t(echo));
        m.core.tx_rate = m.core.operator_rate;
        const uint64_t now = m.core.now_ns;
        // The part of the echo still to be sent. If the transmitter is free 520,833 ns from now,
        // the identity starts 20,520,833 ns from now; a silent modem has nothing going out and
        // gives 0.
        const uint64_t echo_end = m.core.tx_free_ns > now ? m.core.tx_free_ns - now : 0;
        m.after_ns(echo_end + uint64_t(IDENTITY_DELAY_MS) * 1000000ull, [&m] {
            const int pass = m.core.pass;
            const int id[wire::IDENTITY_LENGTH] = {m.opt.country.at(pass), m.opt.platform.at(pass), m.opt.zero.at(pass),
                                                   m.opt.last.at(pass)};
            // A smaller count cuts the identity short, and a larger one is capped so that the loop
            // stays inside id.
            for (uint32_t i = 0; i < m.opt.identity_count.at(pass) && i < wire::IDENTITY_LENGTH; ++i)
                m.send(uint8_t(id[i]));
            m.set_phase(Phase::WaitPass);
            m.handshake.pass_have = 0;
            // One wait covers the whole pass; it is not started again for each byte.
            m.after_ms(PASS_WAIT_MS, [&m] { m.go_idle("no pass number"); });
        });
    });
}

void handshake_pass_byte(Standin& m, const HeardChar& c) {
    HandshakeState& h = m.handshake;
    const int pass = m.core.pass;
    if (h.pass_have == 0 && c.byte == wire::REFUSAL) {
        m.history.passes.push_back(PassSeen{.t_ns = c.t_ns, .pass_index = pass, .refusal = true});
        m.go_idle("refused by the PC");
        return;
    }
    h.pass_bytes[h.pass_have++] = c.byte;
    if (h.pass_have < wire::PASS_LENGTH) return;
    const uint8_t want = pass ? wire::CODE_PASS_NUMBER : wire::LOADER_PASS_NUMBER;
    const uint8_t* code = pass ? wire::CODE_PASS_CODE : wire::LOADER_PASS_CODE;
    const bool ok = h.pass_bytes[0] == want && h.pass_bytes[1] == code[0] && h.pass_bytes[2] == code[1];
    m.history.passes.push_back(PassSeen{.t_ns = c.t_ns,
                                        .pass_index = pass,
                                        .number = h.pass_bytes[0],
                                        .code0 = h.pass_bytes[1],
                                        .code1 = h.pass_bytes[2],
                                        .accepted = ok});
    if (!ok) {
        m.go_idle("pass " + byte_text(h.pass_bytes[0]) + " " + byte_text(h.pass_bytes[1]) + " " +
                  byte_text(h.pass_bytes[2]) + " not the one expected");
        return;
    }
    m.event(std::string(pass_name(pass)) + " pass accepted");
    start_erase(m);
}

} // namespace modem
