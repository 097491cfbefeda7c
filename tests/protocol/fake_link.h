// A byte-level stand-in for the serial link and the tick, for driving the
// protocol code on its own: every poll point moves a virtual clock on, ticks
// count the countdowns down, queued bytes leave one character time apart
// unless the far end has paused the line, and a scripted far end answers.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"

namespace fake {

constexpr uint64_t POLL_NS = 2000;
constexpr uint64_t TICK_NS = 54925494;
constexpr uint64_t CHAR_NS = 173611; // ten bits at 57,600 bit/s
// The operator's divisor the handshake is given: 57,600 bit/s.
constexpr uint8_t OPERATOR_DIVISOR = 2;

struct Heard {
    uint8_t byte;
    uint32_t tick; // tick count when the byte left the line
};

struct World {
    uint64_t now_ns = 0;
    uint32_t ticks = 0;
    std::deque<uint8_t> tx;                         // queued, not yet on the line
    uint64_t line_free_ns = 0;                      // when the byte on the line is through
    bool paused = false;                            // the far end sent XOFF
    uint64_t resume_at_ns = UINT64_MAX;             // ... and sends XON at this time
    std::vector<Heard> heard;                       // what reached the far end
    std::deque<std::pair<uint64_t, uint8_t>> to_pc; // (due time, byte)
    std::deque<uint8_t> rx;                         // arrived at the PC, not yet taken
    unsigned max_pending = 0;
    std::vector<uint32_t> divisor_ticks; // tick count at each link_set_divisor
    std::vector<Heard> taken;            // what the PC took from the receive side, and when
    // Called for every byte that reaches the far end.
    std::function<void(World&, uint8_t)> on_heard;
};

World& world();
void reset();
// The far end sends text starting at the given delay, one character time apart.
void answer(World& w, const std::string& text, uint64_t delay_ns);
uint64_t ticks_to_ns(uint32_t ticks);
// A status report the handshake may be given: kept in `reported`.
void record_report(Status status);
// The image area image_byte reads; a test that streams an image of its own
// points it at that image's area.
extern const uint8_t* image_memory;

} // namespace fake
