// A host line's input on the machine's clock: when a byte read from the
// device starts, and one character after another from there.
#include "host/lines/input_pacer.h"

#include "host/lines/device_queue.h"
#include "line/frame.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"

namespace host {

namespace {

// A byte the host has read is brought forward at most this far on the
// machine's clock, to come before a character the transmitter hands over
// after it was read: what the machine can be behind its own events after a
// late wake on a busy host. After a longer stall the machine catches up at
// once only on what the device has room for.
constexpr uint64_t PULL_BACK_NS = 10000000;

// When a byte read from the device now starts on the machine's clock.
sim::MachineTime arrival(const InputPacer& p) {
    const sim::HostTime host = sim::host_now();
    sim::MachineTime at = sim::on_machine_clock(host);
    if (p.last_sent && p.last_sent->host_at <= host)
        at = sim::earlier_of(at, p.last_sent->at + (host - p.last_sent->host_at));
    return sim::later_of(at, sim::now());
}

void deliver(InputPacer& p);

void schedule_delivery(InputPacer& p, sim::MachineTime at) {
    p.event = sim::schedule_at(sim::later_of(at, sim::now()), [&p] {
        p.event = 0;
        deliver(p);
    });
}

// One character at a time: the UART has a one-byte receiver.
void deliver(InputPacer& p) {
    if (p.count == 0 || !p.uart) return;
    const uint32_t rate = sim::uart_bit_rate(p.uart);
    const line::Framing framing = sim::uart_framing(p.uart);
    const uint64_t char_ns = rate ? line::char_time_ns(rate, framing) : NO_RATE_CHAR_NS;
    const sim::MachineTime start = sim::later_of(sim::now(), p.next_start);
    p.forward = false;
    const uint8_t byte = p.bytes[p.first];
    p.first = (p.first + 1) % InputPacer::CAPACITY;
    --p.count;
    p.next_start = start + char_ns;
    // Half empty: reading again now keeps the UART fed without a system
    // call for every character.
    if (p.count <= InputPacer::CAPACITY / 2 && p.room_again) p.room_again();
    // The device sampled the byte itself: it reaches the UART as sent.
    sim::uart_line_input(p.uart, byte, rate, framing, start.ns);
    if (p.count > 0) schedule_delivery(p, p.next_start);
}

} // namespace

bool pacer_full(const InputPacer& p) { return p.count >= InputPacer::CAPACITY; }

uint8_t* pacer_free_run(InputPacer& p, size_t& room) {
    const size_t end = (p.first + p.count) % InputPacer::CAPACITY;
    room = pacer_full(p) ? 0 : end >= p.first ? InputPacer::CAPACITY - end : p.first - end;
    return p.bytes + end;
}

void pacer_took(InputPacer& p, size_t kept) {
    // Bytes on an idle line start no earlier than the host had them,
    // counted from the UART's last character: they come as long after it
    // as they did on the wall clock. After a stall the machine's clock is
    // behind the wall clock; an answer to what the UART sent since (an
    // XOFF) reaches it without waiting for the machine to catch up, and one
    // the far end took its time over (an echo) still keeps that time on the
    // machine's clock.
    if (kept > 0 && p.count == 0) {
        const sim::MachineTime start = arrival(p);
        if (p.next_start < start) {
            p.line_free = p.next_start;
            p.next_start = start;
            p.forward = true;
        }
    }
    p.count += kept;
}

void pacer_hand_on(InputPacer& p) {
    if (p.count > 0 && p.event == 0) schedule_delivery(p, p.next_start);
}

void pacer_character_sent(InputPacer& p, sim::MachineTime at, sim::HostTime host_at, uint64_t char_ns) {
    const std::optional<InputPacer::Sent> previous = p.last_sent;
    p.last_sent = InputPacer::Sent{at, host_at, char_ns};
    // The character leaves while bytes the host has read wait to reach the
    // UART at a later time: the machine is catching up after a late wake,
    // and those bytes came before the character was handed over. They
    // reach the UART no later than it leaves, as an XOFF would on a wire.
    // Only within a stream of characters at one rate: a character after a
    // pause or a change of rate (a handshake that listens at another rate
    // for its answer, ticks later) leaves the answer at the time it came.
    if (!p.forward || p.event == 0 || p.next_start <= at) return;
    if (!previous || previous->char_ns != char_ns || char_ns == 0) return;
    if (at > previous->at + PULL_BACK_NS) return;
    sim::MachineTime to = sim::later_of(at, p.line_free);
    if (p.next_start.ns > PULL_BACK_NS) to = sim::later_of(to, p.next_start - PULL_BACK_NS);
    if (to >= p.next_start) return;
    p.next_start = to;
    sim::cancel_event(p.event);
    p.event = 0;
    schedule_delivery(p, to);
}

void pacer_stop(InputPacer& p) {
    if (p.event) sim::cancel_event(p.event);
    p.event = 0;
    p.count = 0;
}

} // namespace host
