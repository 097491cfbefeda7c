// The device queue of a host line: the device's own count, what its rate
// cannot have sent, and the room the UART is given ahead of its wire.
#include "host/lines/device_queue.h"

#include <sys/ioctl.h>

namespace host {

namespace {

// The device is given this much line time ahead, so that its wire does not
// run dry between two looks at it: the machine, level with the wall clock,
// sleeps at least 0.6 ms between them, and now and then wakes late. A look
// counts the queue in whole characters, the one on the wire among them, so
// the room holds one more than its time: with two characters at 19,200
// bit/s a look found one still on the wire and handed over one, 0.52 ms of
// line time for each sleep of 0.6 ms or more.
constexpr uint64_t ROOM_NS = 3000000;
// ... and never more characters than this: all of them still go out after
// the far end's XOFF has come, with the two in the shift and holding
// registers and what arrives while the XOFF itself is heard, and no more
// than 16 may follow an XOFF. It is the room at 115,200 bit/s, where 3 ms
// would be 36 characters.
constexpr unsigned MOST_ROOM = 11;
constexpr unsigned LEAST_ROOM = 2;

} // namespace

unsigned device_room(uint64_t char_ns) {
    if (char_ns == 0) return LEAST_ROOM;
    const uint64_t by_time = (ROOM_NS + char_ns - 1) / char_ns + 1;
    return by_time < MOST_ROOM ? (unsigned)by_time : MOST_ROOM;
}

unsigned device_depth(DeviceQueue& q, int fd, sim::HostTime now, uint64_t char_ns) {
    // Asked again once a character could have left it, or after a write:
    // within one look the UART hands over its characters a few
    // microseconds apart, and a count that can only have gone down since
    // holds them no longer than a fresh one would.
    const uint64_t fresh_for = char_ns ? char_ns : NO_RATE_CHAR_NS;
    if (!q.reported_valid || now < q.reported_at || now - q.reported_at >= fresh_for) {
        int count = 0;
        if (ioctl(fd, TIOCOUTQ, &count) != 0 || count < 0) count = 0;
        q.reported = (unsigned)count;
        q.reported_at = now;
        q.reported_valid = true;
    }
    unsigned by_rate = 0;
    if (char_ns && q.wire_free > now) by_rate = (unsigned)((q.wire_free - now + char_ns - 1) / char_ns);
    return q.reported > by_rate ? q.reported : by_rate;
}

void device_written(DeviceQueue& q, size_t chars, sim::HostTime now, uint64_t char_ns) {
    q.reported_valid = false;
    // The device's wire sends them one after the other from now on at the earliest.
    if (chars > 0) q.wire_free = sim::later_of(q.wire_free, now) + (uint64_t)chars * char_ns;
}

unsigned device_look(DeviceQueue& q, unsigned queued, size_t unwritten, uint64_t written_ever, unsigned room,
                     WallTime now) {
    if (queued > q.largest) q.largest = queued;
    // A device that sends nothing, by its own count: it holds the UART while
    // what it reports queued, and what it would not take (a full queue),
    // fill the room, and nothing has left it since the look that first
    // found it so. What its rate cannot have sent yet leaves by itself.
    const unsigned held = (unsigned)unwritten + q.reported;
    const uint64_t departed = written_ever - (q.reported < written_ever ? q.reported : written_ever);
    if (held < room) q.holding_since.reset();
    else if (!q.holding_since || departed != q.departed_at_look) q.holding_since = now;
    q.departed_at_look = departed;
    return held;
}

bool device_stuck(const DeviceQueue& q, WallTime now) {
    return q.holding_since && now - *q.holding_since >= OUT_STALL_NS;
}

sim::HostTime device_room_at(sim::HostTime now, unsigned over, uint64_t char_ns) {
    return now + (uint64_t)over * (char_ns ? char_ns : NO_RATE_CHAR_NS);
}

} // namespace host
