// The simulated PC's clock in real time: it follows the machine's own event
// schedule, is held back to the wall clock, and after the host has been
// stalled catches up without passing an event the foreground has not had its
// turn at. The stalls here are the host not polling the machine for a while;
// what is checked is the machine's clock and the order of things, never how
// long anything took.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/sim/machine.h"
#include "host/lines/tty_line.h"
#include "platform/sim/uart8250.h"
#include "tests/support/pty.h"

namespace {

constexpr uint64_t US = 1000ull;
constexpr uint64_t MS = 1000000ull;
constexpr uint32_t POLL_COST_NS = 1000;

uint64_t mono_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

// The host does not run the machine for this long.
void stall(uint64_t ns) {
    timespec t{(time_t)(ns / 1000000000ull), (long)(ns % 1000000000ull)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

struct RealMachine : ::testing::Test {
    // The host clock just before and just after the machine's zero.
    uint64_t reset_before = 0, reset_after = 0;
    void SetUp() override {
        reset_before = mono_ns();
        sim::MachineConfig c;
        c.clock = sim::ClockMode::Real;
        c.poll_cost_ns = POLL_COST_NS;
        sim::machine_reset(c);
        reset_after = mono_ns();
    }
    void TearDown() override { sim::machine_reset(sim::MachineConfig{}); }
    // The machine's clock never reads more than the wall clock since its reset.
    ::testing::AssertionResult not_ahead() const {
        uint64_t machine = sim::now_ns();
        uint64_t wall = mono_ns() - reset_before;
        if (machine <= wall) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "machine clock " << machine << " ns is ahead of the wall clock " << wall;
    }
    // The wall clock on the machine's scale, at most.
    uint64_t wall_now() const { return mono_ns() - reset_after; }
};

struct Fired {
    uint64_t due = 0;
    uint64_t at = 0;
    bool done = false;
};

// Events due at t0 + each offset; each notes the machine's clock when it fires.
std::vector<Fired> events_at(uint64_t t0, const std::vector<uint64_t>& offsets) {
    std::vector<Fired> fired(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) fired[i].due = t0 + offsets[i];
    return fired;
}

// Once the vector holds still: the events refer to its elements.
void arm(std::vector<Fired>& fired) {
    for (Fired& f : fired) {
        Fired* p = &f;
        sim::schedule_at(f.due, [p] {
            p->at = sim::now_ns();
            p->done = true;
        });
    }
}

// Polls as a spinning foreground does until every event has fired (or the
// machine's clock passes limit), noting after each poll point how many had.
// Each event must have fired at its own time, and the foreground must have
// seen each one on its own before the next.
void spin_through(const RealMachine& m, std::vector<Fired>& fired, uint64_t limit) {
    std::vector<bool> seen_alone(fired.size(), false);
    auto count = [&] {
        size_t n = 0;
        while (n < fired.size() && fired[n].done) ++n;
        return n;
    };
    while (count() < fired.size() && sim::now_ns() < limit) {
        sim::poll_point();
        ASSERT_TRUE(m.not_ahead());
        size_t n = count();
        if (n > 0) seen_alone[n - 1] = true;
    }
    for (size_t i = 0; i < fired.size(); ++i) {
        ASSERT_TRUE(fired[i].done) << "event " << i << " never fired";
        EXPECT_GE(fired[i].at, fired[i].due) << "event " << i;
        EXPECT_LT(fired[i].at, fired[i].due + POLL_COST_NS)
            << "event " << i << " fired late by " << fired[i].at - fired[i].due << " ns";
        EXPECT_TRUE(seen_alone[i]) << "event " << i << " and the next fired without a poll point between them";
    }
}

// After a stall the clock does not jump to the wall clock: the events that
// came due meanwhile fire at their own times, one per turn of the foreground.
TEST_F(RealMachine, AfterAStallEventsFireAtTheirOwnTimesWithTheForegroundBetween) {
    std::vector<Fired> fired = events_at(sim::now_ns(), {1 * MS, 1 * MS + 5 * US, 3 * MS, 8 * MS});
    arm(fired);
    stall(40 * MS);
    spin_through(*this, fired, fired.back().due + 1000 * MS);
}

// Events closer together than the machine sleeps: its sleep oversteps them,
// yet each still fires at its own time with a poll point between.
TEST_F(RealMachine, EventsASleepOverstepsStillFireOneByOne) {
    // Level with the wall clock first, spinning idle.
    sim::run_until([] { return false; }, 2 * MS);
    std::vector<Fired> fired = events_at(sim::now_ns(), {50 * US, 60 * US, 70 * US});
    arm(fired);
    spin_through(*this, fired, fired.back().due + 1000 * MS);
}

// A byte that a real device brings while the host is stalled reaches the
// UART no earlier, on the machine's clock, than the host had it: the program
// sees the far end's delay as it was, not squeezed into the stall.
TEST_F(RealMachine, ABytePassedOnAfterAStallIsNotDatedBeforeTheHostHadIt) {
    testpty::Pty pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master;
    const std::string slave = pty.path;
    {
        std::shared_ptr<sim::Uart> uart = sim::uart_create(0x2F8, 3, "COM2");
        std::string error;
        std::unique_ptr<sim::SerialPeer> peer = host::make_tty_peer(slave, error);
        ASSERT_TRUE(peer) << error;
        sim::uart_attach_peer(uart.get(), peer.get());
        sim::run_until([] { return false; }, 3 * MS);
        ASSERT_EQ(::write(master, "\x51", 1), 1);
        stall(50 * MS);
        // The host reads the byte after this, at the machine's next look.
        uint64_t host_had_it = wall_now();
        bool arrived = sim::run_until([&] { return (sim::uart_read(*uart, 5) & UART_LSR_DR) != 0; }, 1000 * MS);
        ASSERT_TRUE(arrived);
        EXPECT_EQ(sim::uart_read(*uart, 0), 0x51);
        EXPECT_GE(sim::now_ns(), host_had_it)
            << "the byte reached the UART " << (host_had_it - sim::now_ns()) / 1000 << " us before the host read it";
        peer->close();
        sim::uart_destroy(uart);
    }
}

} // namespace
