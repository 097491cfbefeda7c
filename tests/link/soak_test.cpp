// Many interleavings of the serial handler and the foreground: event times
// jittered from a seed, a far end that pauses the PC at random and sends its
// own stream meanwhile. Every byte arrives once, in order, nothing dropped.
#include <gtest/gtest.h>

#include <random>

#include "tests/link/link_fixture.h"

namespace {

using linktest::Bench;
using linktest::ScriptedPeer;
using linktest::SentChar;

// Loads the link in both directions at once under random timing, then compares what each side got.
// soak_one queues the PC's bytes and drains the receive ring in one loop, while SoakLine plays the
// far end through scheduled events: on_pc_char opens pauses and send_next feeds the other stream.
// The pauses noted on the way are checked at the end against the start times of the received
// bytes.
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

struct Pause {
    uint64_t xoff_end_ns;  // the XOFF has fully reached the PC
    uint64_t xon_start_ns; // the XON begins (0: not yet)
};

struct SoakLine {
    ScriptedPeer* peer;
    std::mt19937_64 rng;
    std::vector<Pause> pauses;
    bool holding = false;
    std::vector<uint8_t> to_send; // the far end's own stream
    size_t next_out = 0;

    SoakLine(ScriptedPeer* p, uint64_t seed) : peer(p), rng(seed) {}

    uint64_t pick(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); }

    // A character from the PC opens a pause with odds of 1 in 300, unless one is open already.
    // holding keeps pauses from overlapping, so pauses.back() is still this one when its XON goes
    // out. The scheduled event captures this, so the object must outlive it.
    void on_pc_char(const SentChar& c) {
        if (holding || pick(0, 299) != 0) return;
        holding = true;
        uint64_t start = peer->send(XOFF, c.rate, c.start_ns + pick(0, 200000));
        line::LineChar x;
        x.start_ns = start;
        x.rate = c.rate;
        pauses.push_back(Pause{x.end_ns(), 0});
        uint64_t hold = pick(0, 4000000);
        sim::schedule_at(x.end_ns() + hold, [this, rate = c.rate] {
            pauses.back().xon_start_ns = peer->send(XON, rate);
            holding = false;
        });
    }

    // Sends one byte, then schedules itself 0 to 6 character times after the line falls free; the
    // chain ends when to_send is used up.
    void send_next(uint32_t rate, uint64_t char_ns) {
        if (next_out == to_send.size()) return;
        peer->send(to_send[next_out++], rate);
        sim::schedule_at(peer->line_free_ns() + pick(0, 6 * char_ns),
                         [this, rate, char_ns] { send_next(rate, char_ns); });
    }
};

void soak_one(uint64_t seed, size_t tx_bytes, size_t rx_bytes) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Bench b(2, seed, 1000, 1);
    SoakLine line(b.peer, seed);
    b.peer->on_char = [&line](const SentChar& c) { line.on_pc_char(c); };

    std::mt19937_64 data_rng(seed * 7919 + 1);
    std::vector<uint8_t> out(tx_bytes);
    for (uint8_t& x : out) x = (uint8_t)data_rng();
    for (size_t i = 0; i < rx_bytes; ++i) {
        uint8_t x = (uint8_t)data_rng();
        // With flow control on, 0x11 or 0x13 inside the data would act as XON or XOFF and be
        // missing from in, so they become 0x12 and 0x14.
        if (x == XON || x == XOFF) x = (uint8_t)(x + 1);
        line.to_send.push_back(x);
    }

    serial_link.flow_control = 1;
    link_open(port_settings);
    const uint32_t rate = b.rate();
    const uint64_t char_ns = sim::uart_char_time_ns(*b.uart);
    sim::schedule_at(sim::now_ns() + line.pick(0, 20 * char_ns),
                     [&line, rate, char_ns] { line.send_next(rate, char_ns); });

    std::vector<uint8_t> in;
    uint8_t x = 0;
    size_t next = 0;
    while (next < out.size()) {
        if (link_tx_pending() <= 10) link_queue_byte(out[next++]);
        link_kick_transmitter();
        while (link_take_byte(x)) in.push_back(x);
    }
    bool done = b.run_until(
        [&] {
            link_kick_transmitter();
            while (link_take_byte(x)) in.push_back(x);
            // Waiting for holding to clear gives the last pause its xon_start_ns; left at 0, the
            // check below would count nothing for it.
            return b.peer->received.size() >= out.size() && in.size() >= line.to_send.size() && !line.holding;
        },
        60000000000ull);
    ASSERT_TRUE(done) << "sent " << b.peer->received.size() << " of " << out.size() << ", received " << in.size();
    // A surplus byte from the PC would arrive in this extra time and spoil the comparison with
    // out.
    b.run_for(100 * char_ns);

    EXPECT_TRUE(b.peer->bytes() == out) << "the far end did not get the stream as queued";
    EXPECT_TRUE(in == line.to_send) << "the receive ring did not give the far end's stream";
    EXPECT_EQ(serial_link.tx_ring.dropped, 0u);
    EXPECT_EQ(serial_link.rx_ring.dropped, 0u);
    EXPECT_EQ(b.uart->overruns, 0u);
    EXPECT_GT(line.pauses.size(), 0u);
    // While the far end holds the PC off, at most what was already in the
    // UART (the shift register and THR) leaves.
    size_t c = 0;
    // c is not reset between pauses, because both lists run in time order.
    for (const Pause& p : line.pauses) {
        while (c < b.peer->received.size() && b.peer->received[c].start_ns <= p.xoff_end_ns) ++c;
        size_t during = 0;
        while (c < b.peer->received.size() && b.peer->received[c].start_ns < p.xon_start_ns) ++c, ++during;
        EXPECT_LE(during, 2u) << "pause at " << p.xoff_end_ns;
    }
    link_close();
}

TEST(LinkSoak, JitteredInterleavingsLoseNothing) {
    for (uint64_t s = 1; s <= 12; ++s) soak_one(s * 0x9E3779B97F4A7C15ull, 300 * 1024, 20000);
}

} // namespace
