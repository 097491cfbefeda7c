// How much a host line's device still holds, sized in time: the characters
// handed to it and not yet on its wire as far as the host can tell, the
// room the UART is given ahead of the wire (its line time, in characters),
// and whether a device that sends nothing has held the UART too long. The
// line keeps one record and looks at it each time the UART has a character.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/lines/wall_clock.h"
#include "platform/sim/clock_time.h"

namespace host {

// A device, or a far end, that takes nothing for this long while the line
// is backed up is gone.
constexpr uint64_t OUT_STALL_NS = 5000000000ull;
// A character's time while the UART's divisor is 0.
constexpr uint64_t NO_RATE_CHAR_NS = 1000000;

struct DeviceQueue {
    unsigned reported = 0;       // the device's own count at its last reading
    sim::HostTime reported_at;   // ... taken then
    bool reported_valid = false; // ... and nothing written since
    sim::HostTime wire_free;     // the device's wire cannot be done before this
    unsigned largest = 0;        // the most characters found waiting as the UART had its next
    // A device that sends nothing, by its own count: since when it has held
    // the UART, and how many bytes had left it then.
    std::optional<WallTime> holding_since;
    uint64_t departed_at_look = 0;
};

// The UART hands over its next character only while fewer than this many
// wait for the device: what its wire sends in the room's time and one more
// for the one on it, but never more than all that may still follow an XOFF
// and never fewer than two, one on its wire and one behind it as in an
// 8250's shift and holding registers. char_ns: the UART's character time
// (0: no rate).
unsigned device_room(uint64_t char_ns);

// Characters handed to the device and not yet on its wire, as far as the
// host can tell: what the device reports (TIOCOUTQ on a tty, SIOCOUTQ on a
// socket), or what its bit rate cannot have sent yet if that is more (a pty
// reports nothing; an adapter's own buffer is not counted).
unsigned device_depth(DeviceQueue& q, int fd, sim::HostTime now, uint64_t char_ns);

// chars of the UART's characters were handed to the device at now: its wire
// sends them after what it has, and its own count is read again.
void device_written(DeviceQueue& q, size_t chars, sim::HostTime now, uint64_t char_ns);

// The UART has its next character: waiting characters are queued for the
// device (the line's own and the device's), unwritten of them bytes the line
// has not yet written, written_ever bytes written since the line opened.
// Gives how many the device holds by its own count with the line's.
unsigned device_look(DeviceQueue& q, unsigned queued, size_t unwritten, uint64_t written_ever, unsigned room,
                     WallTime now);
// Since the look that first found it so, the device has held a full room
// and sent nothing for OUT_STALL_NS.
bool device_stuck(const DeviceQueue& q, WallTime now);

// When the device can have sent the over characters beyond its room, on the
// host's clock.
sim::HostTime device_room_at(sim::HostTime now, unsigned over, uint64_t char_ns);

} // namespace host
