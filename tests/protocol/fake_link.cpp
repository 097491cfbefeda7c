#include "tests/protocol/fake_link.h"

#include <cstdio>

#include "base/hardware.h"
#include "link/link.h"
#include "link/ticks.h"
#include "protocol/images.h"
#include "base/console.h"
#include "base/status.h"
#include "host/machine/dos_drive.h"
#include "platform/sim/dos_files.h"

// What the protocol code reaches outside itself, all in this one fake.
SerialLink serial_link;
TickCountdowns tick_countdowns;

static const uint8_t no_bytes[1] = {0};
static const ImageChunk no_chunks[1] = {{0, 0}};
const ImageStore image_store = {{0, 0}, no_chunks, 1};
const uint8_t* fake::image_memory = no_bytes;

uint8_t image_byte(const ImageChunk& chunk, uint16_t offset) {
    // A chunk's start counts 16-byte paragraphs: start 313 with offset 2 reads byte 5010 of the
    // area.
    return fake::image_memory[(size_t)chunk.start * 16 + offset];
}

std::vector<Status> reported;
std::vector<uint8_t> direct_chars;
std::vector<uint8_t> cursor_shapes;
std::vector<uint8_t> divisors; // each value link_set_divisor programmed

std::vector<size_t> direct_char_queued; // image bytes queued when each went out
void console_direct_char(uint8_t c) {
    direct_chars.push_back(c);
    direct_char_queued.push_back(fake::world().heard.size() + fake::world().tx.size());
}
void console_set_cursor(uint8_t shape) { cursor_shapes.push_back(shape); }

namespace fake {

void record_report(Status status) { reported.push_back(status); }

static World the_world;
static bool in_poll = false;

World& world() { return the_world; }

uint64_t ticks_to_ns(uint32_t ticks) { return (uint64_t)ticks * TICK_NS; }

void reset() {
    sim::dos_set_file_opener(host::host_open_dos_file);
    // This also drops the on_heard script and any queued answers, so a test sets its script after
    // the reset.
    the_world = World();
    tick_countdowns.timeout_ticks = 0;
    tick_countdowns.delay_ticks = 0;
    tick_countdowns.gap_ticks = 0;
    serial_link.flow_control = 0;
    reported.clear();
    direct_chars.clear();
    direct_char_queued.clear();
    cursor_shapes.clear();
    divisors.clear();
}

void answer(World& w, const std::string& text, uint64_t delay_ns) {
    uint64_t t = w.now_ns + delay_ns;
    // Keeps to_pc in order of due time, which the poll relies on as it looks only at the front.
    // With the last byte due at 5,000,000 ns, the next is due no earlier than 5,173,611.
    if (!w.to_pc.empty() && w.to_pc.back().first + CHAR_NS > t) {
        t = w.to_pc.back().first + CHAR_NS;
    }
    for (char c : text) {
        w.to_pc.push_back({t, (uint8_t)c});
        t += CHAR_NS;
    }
}

static void count_down(Shared<uint16_t>& counter) {
    uint16_t v = counter.raw();
    // Stops at zero; one more step down would wrap to 65535.
    if (v != 0) {
        counter = (uint16_t)(v - 1);
    }
}

} // namespace fake

void hardware_poll_point(void) {
    using namespace fake;
    // A link call made from on_heard lands here again and must not advance the clock a second
    // time.
    if (in_poll) {
        return;
    }
    in_poll = true;
    World& w = the_world;
    w.now_ns += POLL_NS;
    // The first tick falls in poll 27,463, when the clock reads 54,926,000 ns.
    while (w.now_ns >= ticks_to_ns(w.ticks + 1)) {
        w.ticks++;
        count_down(tick_countdowns.timeout_ticks);
        count_down(tick_countdowns.delay_ticks);
        count_down(tick_countdowns.gap_ticks);
    }
    if (w.paused && w.now_ns >= w.resume_at_ns) {
        w.paused = false;
    }
    if (w.now_ns >= w.line_free_ns && !w.tx.empty() && !w.paused) {
        uint8_t b = w.tx.front();
        w.tx.pop_front();
        w.line_free_ns = w.now_ns + CHAR_NS;
        // Recorded before the callback runs, so a script that counts heard already finds this byte
        // in it.
        w.heard.push_back({b, w.ticks});
        if (w.on_heard) {
            w.on_heard(w, b);
        }
    }
    while (!w.to_pc.empty() && w.to_pc.front().first <= w.now_ns) {
        w.rx.push_back(w.to_pc.front().second);
        w.to_pc.pop_front();
    }
    in_poll = false;
}

static void note_pending() {
    fake::World& w = fake::world();
    if (w.tx.size() > w.max_pending) {
        w.max_pending = (unsigned)w.tx.size();
    }
}

bool link_queue_byte(uint8_t byte) {
    hardware_poll_point();
    fake::world().tx.push_back(byte);
    note_pending();
    // The byte is queued whatever the result; true first comes back with eleven waiting.
    return fake::world().tx.size() > 10;
}

void link_kick_transmitter(void) { hardware_poll_point(); }

// The scripted far end keeps its own pause (World::paused) by its script.
void link_forget_pause(void) { serial_link.peer_paused = 0; }

uint16_t link_tx_pending(void) {
    hardware_poll_point();
    return (uint16_t)fake::world().tx.size();
}

bool link_send_byte(uint8_t byte) {
    hardware_poll_point();
    // Unlike link_queue_byte, this refuses the byte when ten are waiting, and the caller still
    // holds it.
    if (fake::world().tx.size() >= 10) {
        return false;
    }
    fake::world().tx.push_back(byte);
    note_pending();
    return true;
}

bool link_take_byte(uint8_t& byte) {
    hardware_poll_point();
    fake::World& w = fake::world();
    if (w.rx.empty()) {
        return false;
    }
    byte = w.rx.front();
    w.rx.pop_front();
    w.taken.push_back({byte, w.ticks});
    return true;
}

void link_set_divisor(uint8_t divisor) {
    hardware_poll_point();
    divisors.push_back(divisor);
    fake::world().divisor_ticks.push_back(fake::world().ticks);
}
