// Bytes a host line has read from its device, handed to the UART one
// character time apart, as they would arrive on a wire: the host hands
// over bursts that a wire would have spread out, and the UART has a
// one-byte receiver. One record per line, with the times it keeps on the
// machine's clock and the host's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/sim/clock_time.h"

namespace sim {
struct Uart;
}

namespace host {

struct InputPacer {
    // Bytes read from the line and not yet handed to the UART. A serial line
    // carries no more than its rate: the line is read only as far as this
    // has room, and what the far end sends beyond that waits on its side,
    // held back by the kernel's and TCP's own flow control.
    static constexpr size_t CAPACITY = 256;
    uint8_t bytes[CAPACITY] = {};
    size_t first = 0;
    size_t count = 0;
    sim::MachineTime next_start; // no character starts before this
    sim::MachineTime line_free;  // ... nor, by the line's own spacing, before this
    bool forward = false;        // the next one is the first of a fresh arrival, dated by the host
    uint64_t event = 0;          // pending delivery event (0: none)
    // The UART's last character out: when it left, on the machine's clock
    // and the host's, and its character time.
    struct Sent {
        sim::MachineTime at;
        sim::HostTime host_at;
        uint64_t char_ns;
    };
    std::optional<Sent> last_sent;
    sim::Uart* uart = nullptr; // where the bytes go (null: nowhere yet)
    // Called as the UART takes bytes and the ring is half empty or less:
    // the line may read again.
    std::function<void()> room_again;
};

bool pacer_full(const InputPacer& p);
// Where read() may put bytes now: the free run of the ring after its last
// byte, room bytes long (0 when full).
uint8_t* pacer_free_run(InputPacer& p, size_t& room);
// kept bytes were just put in the free run (what the line keeps of those it
// read): on an idle line they start no earlier than the host had them.
void pacer_took(InputPacer& p, size_t kept);
// What waits goes to the UART, one character time apart.
void pacer_hand_on(InputPacer& p);
// A character from the UART left at at (host_at on the host's clock),
// char_ns long: bytes read before it was handed over come no later.
void pacer_character_sent(InputPacer& p, sim::MachineTime at, sim::HostTime host_at, uint64_t char_ns);
// Nothing more goes to the UART: what waits is dropped.
void pacer_stop(InputPacer& p);

} // namespace host
