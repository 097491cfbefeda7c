// Tick countdowns and the keyboard lock-out.
#include <gtest/gtest.h>

#include "platform/sim/keyboard.h"
#include "tests/link/link_fixture.h"
#include "platform/sim/machine.h"
#include "platform/sim/timer.h"
#include "platform/sim/bios.h"

namespace {

using linktest::Bench;

// Checks the interrupt handlers the program puts into the vector table: the tick handler that
// link_open hooks in and the keyboard handler that keyboard_lock swaps in. The tests set the
// global tick_countdowns by hand, let simulated time pass and read the counts back.
// previous_tick_handler stands in for whatever owned the tick vector before, and records what it
// sees when the link's handler passes the tick on.
unsigned previous_tick_calls = 0;
uint16_t timeout_seen_by_previous = 0;

void previous_tick_handler() {
    ++previous_tick_calls;
    timeout_seen_by_previous = tick_countdowns.timeout_ticks.raw();
}

void run_ticks(Bench& b, unsigned n) {
    uint32_t target = sim::bios_tick_count() + n;
    ASSERT_TRUE(b.run_until([&] { return sim::bios_tick_count() >= target; }, 2000000000ull * n));
}

TEST(TickCountdowns, OneDecrementPerTickThenThePreviousHandler) {
    Bench b;
    // This must come before link_open, which takes the handler it finds here as the one to call
    // after its own and to put back on close.
    set_vector(0x1C, previous_tick_handler);
    previous_tick_calls = 0;
    link_open(port_settings);
    tick_countdowns.timeout_ticks = 5;
    tick_countdowns.delay_ticks = 0;
    tick_countdowns.gap_ticks = 1;
    run_ticks(b, 1);
    EXPECT_EQ(tick_countdowns.timeout_ticks, 4);
    EXPECT_EQ(tick_countdowns.delay_ticks, 0);
    EXPECT_EQ(tick_countdowns.gap_ticks, 0);
    EXPECT_EQ(previous_tick_calls, 1u);
    EXPECT_EQ(timeout_seen_by_previous, 4); // the countdowns moved first

    // Nine ticks take 300 to 291, a range one byte could not hold. timeout_ticks reaches 0 after
    // four of them and must stay there for the other five.
    tick_countdowns.delay_ticks = 300;
    run_ticks(b, 9);
    EXPECT_EQ(tick_countdowns.timeout_ticks, 0); // stays at 0, no wrap
    EXPECT_EQ(tick_countdowns.delay_ticks, 291);
    EXPECT_EQ(previous_tick_calls, 10u);

    link_close();
    run_ticks(b, 3);
    EXPECT_EQ(tick_countdowns.delay_ticks, 291); // closed: the countdowns stand still
    EXPECT_EQ(previous_tick_calls, 13u);         // the previous handler is back in the vector
}

// A count of 1 lasts until the next tick, not for a full period. It is stored 2 us after a tick,
// halfway, and 20 us before the next one.
TEST(TickCountdowns, ACountOfOneEndsAtTheNextTickHoweverSoonItComes) {
    const uint64_t period = sim::timer_tick_offset_ns(1);
    const uint64_t after_tick[] = {2000, period / 2, period - 20000};
    for (uint64_t wait : after_tick) {
        SCOPED_TRACE(wait);
        Bench b;
        link_open(port_settings);
        run_ticks(b, 1);
        uint32_t ticks = sim::bios_tick_count();
        b.run_for(wait);
        ASSERT_EQ(sim::bios_tick_count(), ticks);
        tick_countdowns.timeout_ticks = 1;
        uint64_t stored_at = sim::now_ns();
        ASSERT_TRUE(b.run_until([] { return tick_countdowns.timeout_ticks == 0; }));
        EXPECT_EQ(sim::bios_tick_count(), ticks + 1);
        EXPECT_LE(sim::now_ns() - stored_at, period);
        link_close();
    }
}

// Both starting states of the interrupt flag are tried, since lock and unlock must leave it as
// they found it. Interrupts are turned on in between so that the scan codes get served.
TEST(KeyboardLock, KeysAreLostWhileLockedAndHandledAfterUnlock) {
    for (bool if_on : {true, false}) {
        SCOPED_TRACE(if_on);
        Bench b;
        InterruptHandler bios = sim::vector_table[0x09];
        if (!if_on) disable_interrupts();
        keyboard_lock();
        EXPECT_EQ(sim::cpu_interrupts_enabled(), if_on);
        EXPECT_EQ(sim::vector_table[0x09], keyboard_isr);
        EXPECT_EQ(saved_keyboard_vector, bios);
        enable_interrupts();

        uint8_t flags = sim::bios_shift_flags();
        // Left shift and Ctrl held, A pressed and released, Caps Lock tapped.
        sim::keyboard_send_scans({0x2A, 0x1D, 0x1E, 0x9E, 0x3A, 0xBA});
        b.run_for(50000000);
        EXPECT_EQ(sim::bios_key_count(), 0u);
        EXPECT_EQ(sim::bios_shift_flags(), flags);

        if (!if_on) disable_interrupts();
        keyboard_unlock();
        EXPECT_EQ(sim::cpu_interrupts_enabled(), if_on);
        EXPECT_EQ(sim::vector_table[0x09], bios);
        enable_interrupts();

        sim::keyboard_send_scans({0x1E, 0x9E});
        ASSERT_TRUE(b.run_until([] { return sim::bios_key_count() == 1; }, 100000000));
        // Ctrl still held would give 0x01 here, and Shift or Caps Lock alone 'A'.
        EXPECT_EQ(sim::bios_key_pop() & 0xFF, 'a'); // no shift left over from the lock
    }
}

// Keys typed ahead are gone once the lock begins (a ^S at the buffer's head
// would hold DOS's next console write); Shift, Ctrl and Alt let go during
// the lock are let go for the BIOS too, and only those.
TEST(KeyboardLock, TypeAheadIsDroppedAndReleasesReachTheShiftState) {
    struct Case {
        const char* what;
        std::vector<uint8_t> before; // scan codes before the lock
        std::vector<uint8_t> during;
        uint8_t flags_after;
    };
    const Case cases[] = {
        {"left Shift let go", {0x2A}, {0xAA}, 0x00},
        {"right Shift let go, left held", {0x2A, 0x36}, {0xB6}, sim::KB_LEFT_SHIFT},
        {"a fake shift is no Shift", {0x2A}, {0xE0, 0xAA}, sim::KB_LEFT_SHIFT},
        {"left Ctrl let go, right held", {0x1D, 0xE0, 0x1D}, {0x9D}, sim::KB_CTRL},
        {"both Ctrl let go", {0x1D, 0xE0, 0x1D}, {0x9D, 0xE0, 0x9D}, 0x00},
        {"right Alt let go", {0xE0, 0x38}, {0xE0, 0xB8}, 0x00},
        {"Alt pressed during the lock", {}, {0x38}, 0x00},
        {"Caps Lock tapped during the lock", {}, {0x3A, 0xBA}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        std::vector<uint8_t> before = c.before;
        before.insert(before.end(), {0x1F, 0x9F}); // an S: a ^S with Ctrl held
        sim::keyboard_send_scans(before);
        ASSERT_TRUE(b.run_until([] { return sim::bios_key_count() == 1; }, 100000000));
        keyboard_lock();
        EXPECT_EQ(sim::bios_key_count(), 0u);
        sim::keyboard_send_scans(c.during);
        b.run_for(50000000);
        keyboard_unlock();
        EXPECT_EQ(sim::bios_key_count(), 0u);
        EXPECT_EQ(sim::bios_shift_flags(), c.flags_after);
    }
}

} // namespace
