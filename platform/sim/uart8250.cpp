// The 8250/16450 UART model.
#include "platform/sim/uart8250.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "line/frame.h"
#include "line/parity.h"
#include "platform/sim/machine.h"
#include "platform/sim/line_trace.h"
#include "platform/sim/pic.h"

namespace sim {

namespace {

constexpr uint32_t UART_CLOCK_RATE = 115200;
constexpr uint8_t LSR_ERRORS = UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI;

// Plain pointers that own nothing: uart_create() adds each one and uart_destroy() must remove it
// before the UART goes, since update_line() follows them all.
std::vector<Uart*> all_uarts;

// The rate the shift registers run at. A divisor of 0 counts as 65,536.
uint32_t clock_rate(const Uart& u) {
    uint32_t d = uart_divisor(u);
    uint32_t r = UART_CLOCK_RATE / (d ? d : 65536u);
    // Callers divide by this rate, so it must not be 0.
    return r ? r : 1;
}

line::Framing lcr_framing(uint8_t lcr) {
    line::Framing f;
    f.data_bits = (uint8_t)(5 + (lcr & UART_LCR_WLEN_MASK));
    f.stop_bits = (lcr & UART_LCR_STOP2) ? 2 : 1; // 1.5 stop bits (5 data bits) taken as 2
    // Parity enable, stick parity, even parity select: a stuck bit is 1
    // (mark) unless even is selected.
    f.parity = line::parity_code((lcr & UART_LCR_PARITY) != 0, (lcr & UART_LCR_STICK) != 0, (lcr & UART_LCR_EVEN) == 0);
    return f;
}

bool looped(const Uart& u) { return (u.mcr & UART_MCR_LOOP) != 0; }

void tell_peer_advance(Uart& u) {
    if (u.peer && !looped(u)) u.peer->advance(now());
}

// Runs fn on the UART at time t, unless uart_destroy has dropped the UART by
// then: its queued events hold it only weakly.
template <typename F>
void schedule_on_uart(Uart& u, uint64_t t, F fn) {
    std::weak_ptr<Uart> w = u.self;
    schedule_at(t, [w, fn] {
        if (std::shared_ptr<Uart> s = w.lock()) fn(*s);
    });
}

// --- receiver ---

void rx_hunt(Uart& u);

void rx_deliver(Uart& u, const line::SampledFrame& f, uint32_t rate, const line::Framing& framing) {
    uint8_t mask = (uint8_t)((1u << framing.data_bits) - 1u);
    uint8_t byte = (uint8_t)(f.byte & mask);
    // The previous byte was not read in time: it is lost, because the new one replaces it in RBR,
    // and the overrun bit records that.
    if (u.lsr & UART_LSR_DR) {
        u.lsr |= UART_LSR_OE;
        ++u.overruns;
        line_trace_event(u.name.c_str(), f.done_ns, "overrun");
    }
    u.rbr = byte;
    u.lsr |= UART_LSR_DR;
    if (f.framing_error) u.lsr |= UART_LSR_FE;
    if (f.parity_error) u.lsr |= UART_LSR_PE;
    // A break holds the line low through the stop bit, so it shows up as a zero byte with a
    // framing error.
    if (f.framing_error && byte == 0) u.lsr |= UART_LSR_BI;
    bool garbled = !f.exact || f.framing_error || f.parity_error;
    if (garbled) ++u.garbled;
    ++u.chars_received;
    line_trace_byte(u.name.c_str(), 'R', byte, rate, f.done_ns, garbled);
    uart_update_irq(u);
}

// Finishes one frame and looks for the next. frame_pending is cleared and hunt_from_ns moved past
// this frame before the peer is called, because the peer may add characters and start a new hunt
// itself; the last rx_hunt() then returns at once. A frame that did not really start delivers
// nothing, but the hunt still moves on.
void rx_end(Uart& u, uint64_t t0, uint32_t rate, line::Framing framing) {
    line::SampledFrame f = u.line_in.sample(t0, rate, framing);
    u.frame_pending = false;
    if (f.started) rx_deliver(u, f, rate, framing);
    u.hunt_from_ns = f.done_ns;
    u.line_in.forget_before(u.hunt_from_ns);
    tell_peer_advance(u);
    rx_hunt(u);
}

// The start edge has come: the frame is sampled at the rate and framing the
// UART has now, and the character is there at the middle of its stop bit.
void rx_begin(Uart& u, uint64_t t0) {
    uint32_t rate = clock_rate(u);
    line::Framing framing = lcr_framing(u.lcr);
    uint64_t done = line::frame_done_ns(t0, rate, framing);
    // Rate and framing are captured here, so a divisor or LCR write in mid-frame affects only
    // later frames.
    schedule_on_uart(u, done, [t0, rate, framing](Uart& s) { rx_end(s, t0, rate, framing); });
}

// frame_pending covers the time from finding an edge to the end of its frame, so one frame at a
// time is in progress. An edge already past is used with its true time, not the current one, which
// keeps sampling right when a poll point comes late.
void rx_hunt(Uart& u) {
    if (u.frame_pending) return;
    uint64_t edge = 0;
    if (!u.line_in.next_edge(u.hunt_from_ns, edge)) {
        u.line_in.forget_before(u.hunt_from_ns);
        return;
    }
    u.frame_pending = true;
    if (edge <= now_ns()) rx_begin(u, edge);
    else schedule_on_uart(u, edge, [edge](Uart& s) { rx_begin(s, edge); });
}

void rx_add(Uart& u, const line::LineChar& c) {
    u.line_in.add(c);
    rx_hunt(u);
}

// --- transmitter ---

void tx_finish(Uart& u);

// THR moves into the shift register; the character's start bit begins at t.
void tx_load(Uart& u, uint64_t t) {
    u.load_pending = false;
    u.tsr = u.thr;
    u.lsr = (uint8_t)((u.lsr | UART_LSR_THRE) & ~UART_LSR_TEMT);
    if (u.thre_to_lose > 0) --u.thre_to_lose;
    else u.thre_pending = true;
    u.shifting = true;
    line::LineChar c;
    c.start_ns = t;
    c.rate = clock_rate(u);
    c.framing = lcr_framing(u.lcr);
    c.byte = u.tsr;
    u.shift_start_ns = t;
    // Rounded up, so that back-to-back characters never run faster than the rate.
    uint64_t bits = c.framing.bits_per_char();
    u.shift_end_ns = t + (bits * 1000000000ull + c.rate - 1) / c.rate;
    ++u.chars_sent;
    line_trace_byte(u.name.c_str(), 'T', c.byte, c.rate, t, false);
    if (looped(u)) rx_add(u, c);
    else if (u.peer) u.peer->from_pc(c.byte, c.rate, c.framing, MachineTime(t));
    schedule_on_uart(u, u.shift_end_ns, [](Uart& s) { tx_finish(s); });
    uart_update_irq(u);
}

// THR moves into the shift register at t, if the line can take another
// character; otherwise THR keeps it and the line is asked again when it
// says.
void tx_start(Uart& u, uint64_t t) {
    u.load_pending = false;
    if (u.peer && !looped(u)) {
        const MachineTime at = now();
        const MachineTime ready = u.peer->tx_ready(at);
        if (ready > at) {
            if (!u.line_wait) {
                u.line_wait = true;
                schedule_on_uart(u, ready.ns, [](Uart& s) {
                    s.line_wait = false;
                    if (!s.shifting && !(s.lsr & UART_LSR_THRE)) tx_start(s, now_ns());
                });
            }
            uart_update_irq(u);
            return;
        }
    }
    tx_load(u, t);
}

void tx_finish(Uart& u) {
    // Must come before tx_start(): if the line makes the byte wait, the retry goes ahead only with
    // the shifter marked idle.
    u.shifting = false;
    if (!(u.lsr & UART_LSR_THRE)) {
        tx_start(u, u.shift_end_ns); // back to back: the next start bit follows the stop bit
    } else {
        u.lsr |= UART_LSR_TEMT;
        uart_update_irq(u);
    }
    tell_peer_advance(u);
}

// Writing THR also withdraws a pending THRE interrupt. If a character is shifting, tx_finish()
// picks this byte up; a second write before then replaces it.
void write_thr(Uart& u, uint8_t value) {
    u.thr = value;
    u.lsr = (uint8_t)(u.lsr & ~(UART_LSR_THRE | UART_LSR_TEMT));
    u.thre_pending = false;
    if (!u.shifting && !u.load_pending && !u.line_wait) {
        // An idle transmitter starts at its next bit-clock edge.
        uint64_t bit = 1000000000ull / clock_rate(u);
        // With seed 0 there is no delay and the character starts at once; otherwise it starts up
        // to one bit time later, 104,166 ns at 9600.
        uint64_t delay = jitter_ns(bit);
        if (delay == 0) {
            tx_start(u, now_ns());
            return;
        }
        u.load_pending = true;
        schedule_on_uart(u, now_ns() + delay, [](Uart& s) {
            if (s.load_pending) tx_start(s, now_ns());
        });
    }
    uart_update_irq(u);
}

// --- modem control and status ---

void set_msr_inputs(Uart& u, bool cts, bool dsr, bool ri, bool dcd) {
    uint8_t old = u.msr;
    uint8_t now = (uint8_t)((cts ? UART_MSR_CTS : 0) | (dsr ? UART_MSR_DSR : 0) | (ri ? UART_MSR_RI : 0) |
                            (dcd ? UART_MSR_DCD : 0));
    uint8_t delta = (uint8_t)(old & UART_MSR_DELTAS);
    if ((old ^ now) & UART_MSR_CTS) delta |= UART_MSR_DCTS;
    if ((old ^ now) & UART_MSR_DSR) delta |= UART_MSR_DDSR;
    if ((old & UART_MSR_RI) && !(now & UART_MSR_RI)) delta |= UART_MSR_TERI; // trailing edge of RI
    if ((old ^ now) & UART_MSR_DCD) delta |= UART_MSR_DDCD;
    u.msr = (uint8_t)(now | delta);
}

// In loopback the modem outputs feed the inputs: RTS to CTS, DTR to DSR, OUT1 to RI and OUT2 to
// DCD.
void refresh_msr(Uart& u) {
    if (looped(u)) {
        set_msr_inputs(u, (u.mcr & UART_MCR_RTS) != 0, (u.mcr & UART_MCR_DTR) != 0, (u.mcr & UART_MCR_OUT1) != 0,
                       (u.mcr & UART_MCR_OUT2) != 0);
    } else {
        set_msr_inputs(u, u.in_cts, u.in_dsr, u.in_ri, u.in_dcd);
    }
}

void write_mcr(Uart& u, uint8_t value) {
    u.mcr = (uint8_t)(value & UART_MCR_ALL);
    bool dtr = !looped(u) && (u.mcr & UART_MCR_DTR);
    bool rts = !looped(u) && (u.mcr & UART_MCR_RTS);
    if (dtr != u.line_dtr || rts != u.line_rts) {
        u.line_dtr = dtr;
        u.line_rts = rts;
        uint64_t t = now_ns();
        line_trace_event(u.name.c_str(), t,
                         std::string("DTR ") + (dtr ? "on" : "off") + " RTS " + (rts ? "on" : "off"));
        if (u.peer) u.peer->line_control(dtr, rts, MachineTime(t));
    }
    refresh_msr(u);
    uart_update_irq(u);
}

void divisor_changed(Uart& u, uint16_t before) {
    uint16_t d = uart_divisor(u);
    if (d == before) return;
    uint64_t t = now_ns();
    uint32_t rate = uart_bit_rate(&u);
    char text[64];
    std::snprintf(text, sizeof text, "divisor %u (%u bit/s)", (unsigned)d, (unsigned)rate);
    line_trace_event(u.name.c_str(), t, text);
    if (u.peer) u.peer->pc_rate(rate, MachineTime(t));
}

// UARTs on the same IRQ share one line, high while one or more of them drives it. The 8259A
// latches only rises, so a second UART joining in makes no new request until the line has dropped.
void update_line(int irq) {
    bool level = false;
    for (const Uart* u : all_uarts)
        if (u->irq == irq && u->irq_out) level = true;
    pic_set_line(irq, level);
}

} // namespace

uint16_t uart_divisor(const Uart& u) { return (uint16_t)(u.dll | (u.dlm << 8)); }

uint64_t uart_char_time_ns(const Uart& u) { return line::char_time_ns(clock_rate(u), lcr_framing(u.lcr)); }

// Gives 0 for a null UART or a zero divisor, unlike clock_rate(), which must always yield a usable
// rate.
uint32_t uart_bit_rate(const Uart* uart) {
    uint16_t d = uart ? uart_divisor(*uart) : 0;
    return d ? UART_CLOCK_RATE / d : 0;
}

line::Framing uart_framing(const Uart* uart) { return lcr_framing(uart ? uart->lcr : (uint8_t)UART_LCR_WLEN8); }

uint8_t uart_iir_peek(const Uart& u) {
    if (u.iir_stuck_reads > 0) return u.iir_stuck_value;
    if ((u.ier & UART_IER_RLS) && (u.lsr & LSR_ERRORS)) return UART_IIR_RLS;
    if ((u.ier & UART_IER_RDA) && (u.lsr & UART_LSR_DR)) return UART_IIR_RDA;
    if ((u.ier & UART_IER_THRE) && u.thre_pending) return UART_IIR_THRE;
    if ((u.ier & UART_IER_MS) && (u.msr & UART_MSR_DELTAS)) return UART_IIR_MS;
    return UART_IIR_NONE;
}

// The transmitter's states as LSR shows them, checked on every change in
// any build: THRE is clear exactly while THR holds a character, which is
// on its way to an idle shift register or waits for a busy one; TEMT is set
// only when THR and the shift register are both empty; a THRE interrupt
// is pending only while THR is empty. A model that broke one would show
// the program a UART that no 8250 is.
void check_transmitter(const Uart& u) {
    const bool thre = (u.lsr & UART_LSR_THRE) != 0;
    const bool temt = (u.lsr & UART_LSR_TEMT) != 0;
    const char* broken = nullptr;
    if (temt != (thre && !u.shifting))
        broken = "TEMT is set but THR or the shift register holds a character, or clear with both empty";
    else if ((u.load_pending || u.line_wait) != (!thre && !u.shifting))
        broken = "THR's character is not on its way to the idle shift register";
    else if (u.load_pending && u.line_wait) broken = "THR's character is both loading and waiting for the line";
    else if (u.thre_pending && !thre) broken = "a THRE interrupt is pending with THR full";
    if (!broken) return;
    std::fprintf(stderr, "UART model fault on %s: %s (LSR 0x%02X)\n", u.name.c_str(), broken, (unsigned)u.lsr);
    std::abort();
}

void uart_update_irq(Uart& u) {
    check_transmitter(u);
    bool out = uart_iir_peek(u) != UART_IIR_NONE && (u.mcr & UART_MCR_OUT2);
    if (out == u.irq_out) return;
    u.irq_out = out;
    update_line(u.irq);
}

uint8_t uart_read(Uart& u, unsigned offset) {
    tell_peer_advance(u);
    bool dlab = (u.lcr & UART_LCR_DLAB) != 0;
    uint8_t v = 0xFF;
    switch (offset % UART_REGISTER_COUNT) {
    case UART_DATA:
        if (dlab) return u.dll;
        v = u.rbr;
        u.lsr = (uint8_t)(u.lsr & ~UART_LSR_DR);
        break;
    case UART_IER: return dlab ? u.dlm : u.ier;
    case UART_IIR:
        ++u.iir_reads;
        if (u.iir_stuck_reads > 0) {
            v = u.iir_stuck_value;
            --u.iir_stuck_reads;
            break;
        }
        v = uart_iir_peek(u);
        if (v == UART_IIR_THRE) u.thre_pending = false;
        break;
    case UART_LCR: return u.lcr;
    case UART_MCR: return u.mcr;
    case UART_LSR:
        v = u.lsr;
        u.lsr = (uint8_t)(u.lsr & ~LSR_ERRORS);
        break;
    case UART_MSR:
        v = u.msr;
        u.msr = (uint8_t)(u.msr & ~UART_MSR_DELTAS);
        break;
    default: return u.scr; // UART_SCR
    }
    uart_update_irq(u);
    return v;
}

void uart_write(Uart& u, unsigned offset, uint8_t value) {
    tell_peer_advance(u);
    bool dlab = (u.lcr & UART_LCR_DLAB) != 0;
    switch (offset % UART_REGISTER_COUNT) {
    case UART_DATA:
        if (dlab) {
            uint16_t before = uart_divisor(u);
            u.dll = value;
            divisor_changed(u, before);
        } else {
            write_thr(u, value);
        }
        return;
    case UART_IER:
        if (dlab) {
            uint16_t before = uart_divisor(u);
            u.dlm = value;
            divisor_changed(u, before);
            return;
        } else {
            uint8_t old = u.ier;
            u.ier = (uint8_t)(value & UART_IER_ALL);
            // Enabling the THRE interrupt while THR is empty raises it at once.
            if ((u.ier & UART_IER_THRE) && !(old & UART_IER_THRE) && (u.lsr & UART_LSR_THRE)) u.thre_pending = true;
        }
        break;
    case UART_FCR: u.fcr = value; return;
    case UART_LCR: u.lcr = value; return;
    case UART_MCR: write_mcr(u, value); return;
    case UART_LSR:
    case UART_MSR: return;          // LSR and MSR are read-only here
    default: u.scr = value; return; // UART_SCR
    }
    uart_update_irq(u);
}

void uart_set_modem_inputs(Uart& u, bool cts, bool dsr, bool ri, bool dcd) {
    u.in_cts = cts;
    u.in_dsr = dsr;
    u.in_ri = ri;
    u.in_dcd = dcd;
    // In loopback the real inputs are only stored; write_mcr() brings them into MSR when loopback
    // ends.
    if (!looped(u)) refresh_msr(u);
    uart_update_irq(u);
}

std::shared_ptr<Uart> uart_create(uint16_t base, int irq, const std::string& name) {
    std::shared_ptr<Uart> u = std::make_shared<Uart>();
    u->base = base;
    u->irq = irq;
    u->name = name;
    u->self = u;
    all_uarts.push_back(u.get());
    std::weak_ptr<Uart> w = u;
    map_ports(
        base, UART_REGISTER_COUNT,
        [w](uint16_t port) -> uint8_t {
            std::shared_ptr<Uart> s = w.lock();
            return s ? uart_read(*s, (unsigned)(port - s->base)) : 0xFF;
        },
        [w](uint16_t port, uint8_t value) {
            if (std::shared_ptr<Uart> s = w.lock()) uart_write(*s, (unsigned)(port - s->base), value);
        });
    return u;
}

void uart_destroy(std::shared_ptr<Uart>& uart) {
    if (!uart) return;
    unmap_ports(uart->base, UART_REGISTER_COUNT);
    all_uarts.erase(std::remove(all_uarts.begin(), all_uarts.end(), uart.get()), all_uarts.end());
    bool drove = uart->irq_out;
    int irq = uart->irq;
    uart->peer = nullptr;
    uart.reset();
    if (drove) update_line(irq);
}

void uart_attach_peer(Uart* uart, SerialPeer* peer) {
    if (!uart) return;
    // Stored before attach() runs, so a peer that calls back into the UART from there is already
    // connected. Null detaches.
    uart->peer = peer;
    if (peer) peer->attach(uart);
}

// The sender's rate and framing may differ from the UART's own. The receiver samples with its own
// settings, so a mismatch can arrive as garbled characters.
void uart_line_input(Uart* uart, uint8_t byte, uint32_t sender_rate, const line::Framing& framing, uint64_t start_ns) {
    if (!uart || sender_rate == 0 || looped(*uart)) return; // in loopback the line is cut off
    line::LineChar c;
    c.start_ns = start_ns;
    c.rate = sender_rate;
    c.framing = framing;
    c.byte = byte;
    rx_add(*uart, c);
}

} // namespace sim
