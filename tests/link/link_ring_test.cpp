// The two rings, the byte operations and XON/XOFF flow control.
#include <gtest/gtest.h>

#include "tests/link/link_fixture.h"
#include "platform/sim/bios.h"
#include "platform/sim/pic.h"

namespace {

using linktest::Bench;

// DC1 and DC3 in ASCII: the peer sends XOFF to pause the PC's transmitter and XON to allow it
// again.
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// Sets only the indices, so the pending bytes are whatever storage holds. With the 8,192-byte
// ring, tail 8188 and 10 pending give head 8198 % 8192 = 6. pending must stay below TX_RING_SIZE,
// since head equal to tail means empty.
void place_tx(uint16_t tail, uint16_t pending) {
    serial_link.tx_ring.tail = tail;
    serial_link.tx_ring.head = (uint16_t)((tail + pending) % TX_RING_SIZE);
}

// One call on a prepared send ring: where the ring stands before it, what the call returns and how
// many bytes are pending after it.
struct LimitCase {
    const char* what;
    bool send = false; // link_send_byte, else link_queue_byte
    uint16_t tail;
    uint16_t pending;
    bool result;
    uint16_t pending_after;
};

// The two calls use their result differently. link_queue_byte stores in all its cases here and
// returns true when 10 bytes were already pending; link_send_byte returns true when it stored the
// byte and refuses it at 10 pending. The wrapped cases put head below tail, where a plain head -
// tail would miscount.
TEST(LinkRings, QueueAndSendLimitsCountPendingAcrossTheWrap) {
    const LimitCase cases[] = {
        {.what = "queue with 10 pending", .tail = 100, .pending = 10, .result = true, .pending_after = 11},
        {.what = "queue with 9 pending", .tail = 100, .pending = 9, .result = false, .pending_after = 10},
        {.what = "queue with 10 pending, wrapped",
         .tail = TX_RING_SIZE - 4,
         .pending = 10,
         .result = true,
         .pending_after = 11},
        {.what = "queue with 9 pending, wrapped",
         .tail = TX_RING_SIZE - 4,
         .pending = 9,
         .result = false,
         .pending_after = 10},
        {.what = "send with 10 pending",
         .send = true,
         .tail = 100,
         .pending = 10,
         .result = false,
         .pending_after = 10},
        {.what = "send with 9 pending", .send = true, .tail = 100, .pending = 9, .result = true, .pending_after = 10},
        {.what = "send with 10 pending, wrapped",
         .send = true,
         .tail = TX_RING_SIZE - 3,
         .pending = 10,
         .result = false,
         .pending_after = 10},
        {.what = "send with 9 pending, wrapped",
         .send = true,
         .tail = TX_RING_SIZE - 3,
         .pending = 9,
         .result = true,
         .pending_after = 10},
        {.what = "send into an empty ring", .send = true, .tail = 0, .pending = 0, .result = true, .pending_after = 1},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        link_load_state();
        serial_link.tx_busy = 1; // a byte is on its way: nothing is taken from the ring
        place_tx(c.tail, c.pending);
        // The slot the byte must land in, noted before the call moves head.
        uint16_t head = serial_link.tx_ring.head;
        bool r = c.send ? link_send_byte(0xA7) : link_queue_byte(0xA7);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(link_tx_pending(), c.pending_after);
        if (c.pending_after > c.pending) {
            EXPECT_EQ(serial_link.tx_ring.storage[head], 0xA7);
            EXPECT_EQ(serial_link.tx_ring.head, (uint16_t)((head + 1) % TX_RING_SIZE));
        } else {
            // A refused byte must leave head alone, or the interrupt would later send a byte
            // nobody stored.
            EXPECT_EQ(serial_link.tx_ring.head, head);
        }
        EXPECT_EQ(serial_link.tx_ring.tail, c.tail);
    }
}

TEST(LinkRings, StoreIntoARingHoldingNMinus1BytesIsDroppedAndCounted) {
    link_load_state();
    serial_link.tx_busy = 1;
    // Head becomes (5 + 8190) % 8192 = 3, so the first byte goes into slot 3 and fills the ring to
    // 8,191. One slot stays free: storing the second byte would bring head round to 5, equal to
    // tail, and a full ring would read as empty.
    place_tx(5, TX_RING_SIZE - 2);
    link_queue_byte(0x01);
    EXPECT_EQ(link_tx_pending(), TX_RING_SIZE - 1);
    EXPECT_EQ(serial_link.tx_ring.dropped, 0u);
    link_queue_byte(0x02);
    EXPECT_EQ(link_tx_pending(), TX_RING_SIZE - 1);
    EXPECT_EQ(serial_link.tx_ring.dropped, 1u);
    EXPECT_EQ(serial_link.tx_ring.storage[3], 0x01);

    // The receive ring, filled by the serial interrupt.
    Bench b;
    link_open(port_settings);
    // Head one behind tail is a full ring: 2,047 of 2,048 slots pending. This is set after
    // link_open so that the interrupt finds it when the character comes.
    serial_link.rx_ring.tail = 7;
    serial_link.rx_ring.head = 6;
    b.peer->send(0x5E, b.rate());
    // LSR bit 0 is data ready. Once it clears after the character has arrived, the handler has
    // read the byte from the UART, so the drop has been decided.
    ASSERT_TRUE(b.run_until([&] { return b.uart->chars_received == 1 && (b.uart->lsr & 0x01) == 0; }));
    EXPECT_EQ(serial_link.rx_ring.dropped, 1u);
    EXPECT_EQ(serial_link.rx_ring.head, 6);
    uint8_t byte = 0;
    // Tail moved up to head empties the ring, to show that a drop leaves it usable for the next
    // byte.
    serial_link.rx_ring.tail = 6;
    b.peer->send(0x5F, b.rate());
    ASSERT_TRUE(b.run_until([&] { return link_take_byte(byte); }));
    EXPECT_EQ(byte, 0x5F);
    link_close();
}

// The rings hold 8,192 bytes to send and 2,048 received: written out here,
// so that a ring of another size wraps elsewhere.
TEST(LinkRings, BothRingsReadInOrderAcrossTheWrap) {
    Bench b;
    // Six bytes from slot 8189 fill 8189 to 8191 and then 0 to 2, which leaves head at 3. The five
    // received bytes start at 2046, fill two slots before the wrap and three after it, and end at
    // 3 as well. Both positions must outlive link_open.
    serial_link.tx_ring.head = serial_link.tx_ring.tail = 8192 - 3;
    serial_link.rx_ring.head = serial_link.rx_ring.tail = 2048 - 2;
    link_open(port_settings);
    const std::vector<uint8_t> out = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6};
    for (uint8_t x : out) ASSERT_TRUE(link_send_byte(x));
    ASSERT_TRUE(b.run_until([&] { return b.peer->received.size() == out.size() && serial_link.tx_busy == 0; }));
    EXPECT_EQ(b.peer->bytes(), out);
    EXPECT_EQ(serial_link.tx_ring.head, 3);
    EXPECT_EQ(link_tx_pending(), 0);

    const std::vector<uint8_t> in = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5};
    for (uint8_t x : in) b.peer->send(x, b.rate());
    // The five characters follow one another on the line, so ten character times leave room for
    // the last one's interrupt.
    b.run_for(10 * sim::uart_char_time_ns(*b.uart));
    EXPECT_EQ(serial_link.rx_ring.head, 3);
    std::vector<uint8_t> got;
    uint8_t x = 0;
    while (link_take_byte(x)) got.push_back(x);
    EXPECT_EQ(got, in);
    // A marker value: taking from an empty ring must return false and leave the caller's byte
    // untouched.
    x = 0x99;
    EXPECT_FALSE(link_take_byte(x));
    EXPECT_EQ(x, 0x99);
    link_close();
}

// Bytes from the peer under one flow control setting, with what must reach the receive ring and
// the pause state before and after.
struct FlowCase {
    const char* what;
    uint8_t flow_control;
    uint8_t paused_before = 0;
    std::vector<uint8_t> from_peer;
    std::vector<uint8_t> in_ring;
    uint8_t paused_after = 0;
};

// With bit 0 of flow_control set, XON and XOFF act on peer_paused and never reach the reader; with
// it clear they are ordinary data and leave peer_paused alone, even if it was already set.
TEST(LinkFlowControl, XonXoffObeyedAndRemovedOnlyWhileFlowControlIsOn) {
    const FlowCase cases[] = {
        {.what = "on: XOFF then XON", .flow_control = 1, .from_peer = {XOFF, XON}, .in_ring = {}},
        {.what = "on: XOFF",
         .flow_control = 1,
         .from_peer = {0x41, XOFF, 0x42},
         .in_ring = {0x41, 0x42},
         .paused_after = 1},
        {.what = "on: XON", .flow_control = 1, .paused_before = 1, .from_peer = {XON}, .in_ring = {}},
        {.what = "off: both stored", .flow_control = 0, .from_peer = {XOFF, XON}, .in_ring = {XOFF, XON}},
        {.what = "off: XON does not resume",
         .flow_control = 0,
         .paused_before = 1,
         .from_peer = {XON},
         .in_ring = {XON},
         .paused_after = 1},
        {.what = "only bit 0 counts", .flow_control = 2, .from_peer = {XOFF}, .in_ring = {XOFF}},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        // These must follow the Bench constructor, which puts the link's records back to their
        // load state, and they must survive link_open.
        serial_link.flow_control = c.flow_control;
        serial_link.peer_paused = c.paused_before;
        link_open(port_settings);
        for (uint8_t x : c.from_peer) b.peer->send(x, b.rate());
        ASSERT_TRUE(
            b.run_until([&] { return b.uart->chars_received == c.from_peer.size() && (b.uart->lsr & 1) == 0; }));
        std::vector<uint8_t> got;
        uint8_t x = 0;
        while (link_take_byte(x)) got.push_back(x);
        EXPECT_EQ(got, c.in_ring);
        EXPECT_EQ(serial_link.peer_paused, c.paused_after);
        link_close();
    }
}

TEST(LinkFlowControl, XoffIdlesTheTransmitterAndOnlyAKickAfterXonRestartsIt) {
    Bench b;
    serial_link.flow_control = 1;
    link_open(port_settings);
    const uint64_t char_ns = sim::uart_char_time_ns(*b.uart);
    uint64_t xoff_in_ns = 0;
    // The peer answers the fourth byte with an XOFF. send gives the start of that character, so
    // one character time later is when it has fully arrived at the PC.
    b.peer->on_char = [&](const linktest::SentChar& c) {
        if (c.byte == 0x03) xoff_in_ns = b.peer->send(XOFF, b.rate()) + char_ns;
    };
    std::vector<uint8_t> all;
    for (uint8_t i = 0; i < 20; ++i) {
        // The values run from 0 to 19 and so include 0x11 and 0x13. Flow control looks only at
        // what the PC receives, so these two go out as plain data.
        all.push_back(i);
        link_queue_byte(i);
    }
    link_kick_transmitter();
    ASSERT_TRUE(b.run_until([&] { return serial_link.peer_paused == 1 && serial_link.tx_busy == 0; }));
    // Long enough for all 20 bytes to go out if the pause did not hold.
    b.run_for(20 * char_ns);
    const size_t sent = b.peer->received.size();
    EXPECT_LT(sent, all.size());
    EXPECT_EQ(link_tx_pending(), all.size() - sent);
    // What was already in the UART finishes; nothing after it starts.
    size_t after_xoff = 0;
    // Adds 1 for each character that started after the XOFF had arrived. The 8250 holds a byte in
    // THR behind the one being shifted out, so a late start is possible.
    for (const auto& c : b.peer->received) after_xoff += c.start_ns > xoff_in_ns;
    EXPECT_LE(after_xoff, 2u);

    // A kick while the peer has paused the line must send nothing.
    link_kick_transmitter();
    b.run_for(5 * char_ns);
    EXPECT_EQ(b.peer->received.size(), sent);
    b.peer->send(XON, b.rate());
    ASSERT_TRUE(b.run_until([&] { return serial_link.peer_paused == 0; }));
    b.run_for(5 * char_ns);
    EXPECT_EQ(b.peer->received.size(), sent); // the XON alone restarts nothing
    EXPECT_EQ(serial_link.tx_busy, 0);
    link_kick_transmitter();
    ASSERT_TRUE(b.run_until([&] { return b.peer->received.size() == all.size(); }));
    EXPECT_EQ(b.peer->bytes(), all);
    link_close();
}

TEST(LinkFlowControl, AcceptedSendRestartsTheTransmitterAfterXon) {
    Bench b;
    serial_link.flow_control = 1;
    link_open(port_settings);
    b.peer->send(XOFF, b.rate());
    ASSERT_TRUE(b.run_until([&] { return serial_link.peer_paused == 1; }));
    // Sends are still accepted during a pause, as they are limited by the pending count and not by
    // peer_paused; the bytes wait in the ring.
    ASSERT_TRUE(link_send_byte(0x61));
    ASSERT_TRUE(link_send_byte(0x62));
    // 1 ms is about 11 character times at 115,200 bit/s with 10 bits each, ample for both bytes
    // had they been let out.
    b.run_for(1000000);
    EXPECT_TRUE(b.peer->received.empty());
    b.peer->send(XON, b.rate());
    ASSERT_TRUE(b.run_until([&] { return serial_link.peer_paused == 0; }));
    // This accepted send starts the transmitter again, and the two older bytes must leave before
    // its own.
    ASSERT_TRUE(link_send_byte(0x63));
    ASSERT_TRUE(b.run_until([&] { return b.peer->received.size() == 3; }));
    EXPECT_EQ(b.peer->bytes(), (std::vector<uint8_t>{0x61, 0x62, 0x63}));
    link_close();
}

// A part that drops a transmitter-empty interrupt leaves a byte "in flight"
// for good: the tick finds the transmitter busy and unmoved while THR is
// empty, and sends on as the interrupt would have, once for each loss,
// whether the stream was running or paused by the peer.
TEST(LinkTransmitter, ALostThreIsMadeUpForByTheTick) {
    struct Case {
        const char* what;
        unsigned lost_after; // bytes that go out first
        bool paused;         // an XOFF came before the loss
    };
    const Case cases[] = {{"first byte", 0, false}, {"mid-stream", 40, false}, {"while paused", 40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        link_open(port_settings);
        serial_link.flow_control = 1;
        std::vector<uint8_t> all;
        for (unsigned i = 0; i < 100; ++i) all.push_back((uint8_t)(0x20 + i));
        // A paused stream stays paused for some ticks; the XON then finds
        // the transmitter idle, as the lost interrupt would have left it.
        int busy_at_xon = -1;
        b.peer->on_char = [&](const linktest::SentChar&) {
            // The peer records a character before calling on_char, so the count is 41 when 40
            // bytes went out ahead of this one. A loss on the very first byte has to be armed
            // before anything is sent, which is done below.
            if (c.lost_after == 0 || b.peer->received.size() != c.lost_after + 1) return;
            b.uart->thre_to_lose = 1; // the byte after this one empties THR unannounced
            if (!c.paused) return;
            b.peer->send(XOFF, b.rate());
            // 300 ms spans about five BIOS ticks of 55 ms, time for the tick to find the stuck
            // transmitter while the pause lasts.
            sim::schedule_at(sim::now_ns() + 300000000ull, [&] {
                busy_at_xon = serial_link.tx_busy.raw();
                b.peer->send(XON, b.rate());
            });
        };
        if (c.lost_after == 0) b.uart->thre_to_lose = 1;
        size_t queued = 0;
        // Both the feeder and the end condition: each time it is evaluated it tops the ring up to
        // 5 pending bytes and kicks the transmitter. The kick is what resumes the stream after the
        // XON, which restarts nothing by itself.
        auto all_sent = [&] {
            while (queued < all.size() && link_tx_pending() < 5) link_queue_byte(all[queued++]);
            link_kick_transmitter();
            return b.peer->received.size() == all.size();
        };
        ASSERT_TRUE(b.run_until(all_sent, 2000000000ull));
        EXPECT_EQ(b.peer->bytes(), all);
        // Exactly one recovery: none would mean the loss never happened or was hidden by a kick,
        // more would mean the tick stepped in on a healthy transmitter.
        EXPECT_EQ(serial_link.tx_recoveries, 1u);
        if (c.paused) {
            EXPECT_EQ(busy_at_xon, 0);
        }
        link_close();
    }
}

// A UART whose IIR never shows "nothing pending" (a failing part, or /A at
// some other device on a live IRQ line) gets 16 looks per interrupt, then
// the EOI: the PC runs on, the tick keeps counting.
TEST(LinkTransmitter, AnIirThatNeverClearsEndsTheInterruptAfterSixteenPasses) {
    // Bit 0 of IIR is clear in all three, which means an interrupt is pending: line status for
    // 0x06, received data for 0x04 and THR empty for 0x02. Each sends the handler down another
    // branch.
    for (uint8_t stuck : {(uint8_t)0x06, (uint8_t)0x04, (uint8_t)0x02}) {
        SCOPED_TRACE(int(stuck));
        Bench b;
        link_open(port_settings);
        // Lets the interrupts that opening causes finish, so that the counts below start from a
        // quiet UART.
        b.run_for(1000000);
        const unsigned reads = b.uart->iir_reads;
        const unsigned eois = sim::pic_eoi_count();
        b.uart->iir_stuck_value = stuck;
        // Far more than 16, so the stuck value cannot run out and end the handler's loop early.
        b.uart->iir_stuck_reads = 1000;
        sim::uart_update_irq(*b.uart);
        b.run_for(1000000);
        EXPECT_EQ(b.uart->iir_reads - reads, 16u);
        EXPECT_EQ(sim::pic_eoi_count() - eois, 1u);
        // A line left in service would make the 8259A hold back further interrupts of the same and
        // lower priority.
        EXPECT_EQ(sim::pic_in_service(), 0);
        const uint32_t ticks = sim::bios_tick_count();
        // 200 ms covers more than three ticks of 55 ms, so a PC that still runs is sure to count
        // one.
        ASSERT_TRUE(b.run_until([&] { return sim::bios_tick_count() > ticks; }, 200000000ull));
        link_close();
    }
}

} // namespace
