// The machine core: 8259A behaviour, dispatch, the timer and the BIOS tick
// chain, the hardware services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "base/hardware.h"
#include "platform/sim/machine.h"
#include "platform/sim/pic.h"
#include "platform/sim/timer.h"
#include "platform/sim/bios.h"
#include "platform/sim/keyboard.h"

namespace {

constexpr uint64_t MS = 1000000;
constexpr uint64_t SECOND = 1000 * MS;

std::vector<int> events; // what the handlers below saw, in order
// When false, a handler leaves its IRQ in service, which is how tests hold back IRQ 3 and lower
// priorities.
bool eoi_in_handler = true;

void irq3_handler() {
    events.push_back(3);
    if (eoi_in_handler) port_out(0x20, 0x20);
}
void irq4_handler() {
    events.push_back(4);
    if (eoi_in_handler) port_out(0x20, 0x20);
}
// IRQ 2's handler on an AT-class PC: the BIOS has ended IRQ 9 at the second 8259A.
void irq2_handler() {
    events.push_back(2);
    if (eoi_in_handler) port_out(0x20, 0x20);
}
void irq10_handler() {
    events.push_back(10);
    port_out(0xA0, 0x20);
    port_out(0x20, 0x20);
}

unsigned tick_hook_calls = 0;
bool tick_hook_if = true;
// Sends no EOI, since the BIOS timer handler that calls vector 0x1C does that itself.
void tick_hook() {
    ++tick_hook_calls;
    tick_hook_if = sim::cpu_interrupts_enabled();
}

// The condition is never true, so this lets the given time pass while events and interrupts are
// served.
void spin(uint64_t ns) {
    sim::run_until([] { return false; }, ns);
}

// A set bit masks its line. Reading the mask first leaves the other lines as they were: unmask(3)
// turns 0xB8 into 0xB0.
void unmask(int irq) { port_out(0x21, (uint8_t)(port_in(0x21) & ~(1u << irq))); }
void mask(int irq) { port_out(0x21, (uint8_t)(port_in(0x21) | (1u << irq))); }

// IRQ n arrives on vector 8 + n, so 0x0B and 0x0C are IRQ 3 and 4. Both lines are still masked
// after SetUp, and each test opens what it needs.
class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine_reset(sim::MachineConfig{});
        events.clear();
        eoi_in_handler = true;
        tick_hook_calls = 0;
        set_vector(0x0B, irq3_handler);
        set_vector(0x0C, irq4_handler);
    }
    // The rising edge makes the request. Dropping the line again lets the next pulse be a new
    // edge.
    static void pulse(int irq) {
        sim::pic_set_line(irq, true);
        sim::pic_set_line(irq, false);
    }
};

TEST_F(Machine, PowerOnState) {
    EXPECT_EQ(sim::pic_mask(), 0xB8);
    EXPECT_EQ(port_in(0x21), 0xB8);
    EXPECT_EQ(port_in(0xA1), 0xBE) << "IRQ 9 masked, the clock and the hard disk not";
    EXPECT_TRUE(sim::cpu_interrupts_enabled());
    EXPECT_EQ(sim::pic_in_service(), 0);
    EXPECT_EQ(port_in(0x3F8), 0xFF) << "nothing at COM1 until a UART is wired";
}

TEST_F(Machine, RequestWhileMaskedIsServedAfterUnmasking) {
    pulse(3);
    spin(10 * MS);
    EXPECT_TRUE(events.empty()) << "IRQ 3 is masked at power-on";
    EXPECT_EQ(sim::pic_requests() & 0x08, 0x08) << "the edge is latched while masked";
    unmask(3);
    spin(MS);
    EXPECT_EQ(events, std::vector<int>{3});
    EXPECT_EQ(sim::pic_in_service(), 0);
    spin(10 * MS);
    EXPECT_EQ(events, std::vector<int>{3}) << "one edge, one interrupt";
}

// The bus's IRQ 2 pin is IRQ 9 on the second 8259A: it reaches the CPU
// only with its own bit and the cascade open, through the BIOS's vector 71h
// to vector 0Ah, whose handler ends it at the first 8259A.
TEST_F(Machine, BusIrq2ArrivesAsIrq9ThroughTheCascade) {
    set_vector(0x0A, irq2_handler);
    set_vector(0x72, irq10_handler);
    pulse(2);
    spin(MS);
    EXPECT_TRUE(events.empty()) << "IRQ 9 is masked at power-on";
    EXPECT_EQ(sim::pic_requests(sim::PIC_SLAVE), 0x02);
    port_out(0x21, (uint8_t)(port_in(0x21) | 0x04));
    port_out(0xA1, (uint8_t)(port_in(0xA1) & ~0x06));
    spin(MS);
    EXPECT_TRUE(events.empty()) << "the cascade is masked";
    port_out(0x21, (uint8_t)(port_in(0x21) & ~0x04));
    spin(MS);
    EXPECT_EQ(events, std::vector<int>{2});
    EXPECT_EQ(sim::pic_in_service(sim::PIC_MASTER), 0);
    EXPECT_EQ(sim::pic_in_service(sim::PIC_SLAVE), 0);

    // The BIOS ends IRQ 9 at the second 8259A; in service at the first one's
    // cascade it holds back IRQ 10 until IRQ 2's handler ends it there.
    events.clear();
    eoi_in_handler = false;
    pulse(2);
    spin(MS);
    pulse(10);
    spin(MS);
    EXPECT_EQ(events, std::vector<int>{2});
    EXPECT_EQ(sim::pic_in_service(sim::PIC_MASTER), 0x04);
    port_out(0x20, 0x20);
    spin(MS);
    EXPECT_EQ(events, (std::vector<int>{2, 10}));
    EXPECT_EQ(sim::pic_in_service(sim::PIC_MASTER), 0);
    EXPECT_EQ(sim::pic_in_service(sim::PIC_SLAVE), 0);
}

TEST_F(Machine, NoSecondDispatchBeforeEoi) {
    eoi_in_handler = false;
    unmask(3);
    pulse(3);
    spin(MS);
    ASSERT_EQ(events, std::vector<int>{3});
    EXPECT_EQ(sim::pic_in_service(), 0x08);
    pulse(3);
    spin(10 * MS);
    EXPECT_EQ(events, std::vector<int>{3}) << "IRQ 3 still in service";
    unsigned before = sim::pic_eoi_count();
    // The EOI clears the in-service bit, and the second request, latched meanwhile, is then
    // served.
    port_out(0x20, 0x20);
    EXPECT_EQ(sim::pic_eoi_count(), before + 1);
    spin(MS);
    EXPECT_EQ(events, (std::vector<int>{3, 3}));
}

TEST_F(Machine, PriorityAndInterruptFlag) {
    struct Case {
        const char* what;
        bool in_service_3; // IRQ 3 left in service before both are raised
        bool cli;          // interrupts disabled while both are raised
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"lower number first", false, false, {3, 4}},
        {"IRQ 4 waits behind IRQ 3 in service", true, false, {}},
        {"nothing while IF is clear, then in priority order", false, true, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        unmask(3);
        unmask(4);
        // IRQ 3 runs once without an EOI and stays in service. Its own event is cleared, so the
        // list shows only what happens afterwards.
        if (c.in_service_3) {
            eoi_in_handler = false;
            pulse(3);
            spin(MS);
            events.clear();
            eoi_in_handler = true;
        }
        if (c.cli) disable_interrupts();
        // IRQ 4 is raised first, so the order 3, 4 can only come from priority and not from
        // arrival.
        pulse(4);
        if (!c.in_service_3) pulse(3);
        spin(5 * MS);
        if (c.cli) {
            EXPECT_TRUE(events.empty());
            enable_interrupts();
            spin(MS);
        }
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(Machine, MaskedAgainBeforeServiceWaits) {
    // The request is made while the line is open but IF is clear. Masking it before IF is set
    // keeps it pending, not lost.
    unmask(3);
    disable_interrupts();
    pulse(3);
    mask(3);
    enable_interrupts();
    spin(5 * MS);
    EXPECT_TRUE(events.empty());
    unmask(3);
    spin(MS);
    EXPECT_EQ(events, std::vector<int>{3});
}

TEST_F(Machine, TickChainRunsAbout18Point2TimesASecond) {
    set_vector(0x1C, tick_hook);
    unsigned eois = sim::pic_eoi_count();
    spin(10 * SECOND);
    // 10 s / (65536 / 1193182 s) = 182.06 periods
    EXPECT_GE(tick_hook_calls, 181u);
    EXPECT_LE(tick_hook_calls, 183u);
    EXPECT_EQ(sim::bios_tick_count(), tick_hook_calls);
    // Counted from the start of the spin; with only the timer interrupting, ticks and EOIs must
    // match one for one.
    EXPECT_EQ(sim::pic_eoi_count() - eois, tick_hook_calls) << "the BIOS handler ends each tick with an EOI";
    EXPECT_FALSE(tick_hook_if) << "vector 0x1C runs inside the timer interrupt";
    EXPECT_EQ(sim::pic_in_service(), 0);
}

TEST_F(Machine, TickTimesStayExactOverLongRuns) {
    // 65536 / 1193182 s per tick, exactly, also past the point where n * 65536e9 overflows.
    for (uint64_t n : {1ull, 18ull, 1193182ull, 300000ull, 1000000000ull}) {
        SCOPED_TRACE(n);
        // A 64-bit product overflows once n passes about 281474, so the expected value is worked
        // out in 128 bits and rounded down like the result.
        __extension__ typedef unsigned __int128 wide;
        wide exact = (wide)n * 65536u * 1000000000u / 1193182u;
        EXPECT_EQ(sim::timer_tick_offset_ns(n), (uint64_t)exact);
    }
    EXPECT_EQ(sim::timer_tick_offset_ns(1193182), 65536ull * 1000000000ull) << "1193182 ticks are 65536 s";
}

TEST_F(Machine, TicksStopWhenTimerMasked) {
    set_vector(0x1C, tick_hook);
    mask(0);
    // About 18 edges pass in this second, but one request bit can hold only one of them. The next
    // tick is due near 1044 ms, beyond the 1 ms spin after unmasking, so exactly one call is seen.
    spin(SECOND);
    EXPECT_EQ(tick_hook_calls, 0u);
    unmask(0);
    spin(MS);
    EXPECT_EQ(tick_hook_calls, 1u) << "the edge latched while masked is served once";
}

TEST_F(Machine, TimerPhaseFollowsSeed) {
    // Gives the machine's time at the first poll that sees a tick, or 0 if none came within a
    // second.
    auto first_tick = [](uint64_t seed) {
        sim::MachineConfig c;
        c.seed = seed;
        sim::machine_reset(c);
        uint64_t at = 0;
        sim::run_until(
            [&] {
                if (sim::bios_tick_count() > 0) {
                    at = sim::now_ns();
                    return true;
                }
                return false;
            },
            SECOND);
        return at;
    };
    uint64_t plain = first_tick(0);
    // Seed 0 starts a full period: 65536 / 1193182 s is 54.925439 ms. The 5 us margin covers the
    // time until the tick is noticed.
    EXPECT_NEAR((double)plain, 54925439.0, 5000.0);
    EXPECT_EQ(first_tick(7), first_tick(7)) << "a seed gives the same run again";
    std::vector<uint64_t> phases;
    for (uint64_t s = 1; s <= 4; ++s) phases.push_back(first_tick(s));
    std::sort(phases.begin(), phases.end());
    EXPECT_NE(phases.front(), phases.back()) << "different seeds try different phases";
    // Other seeds can only shorten the first period, never lengthen it.
    for (uint64_t p : phases) EXPECT_LE(p, plain + 5000);
}

TEST_F(Machine, EventsFireInTimeOrderAndCancel) {
    std::vector<int> order;
    sim::schedule_at(3 * MS, [&] { order.push_back(3); });
    uint64_t gone = sim::schedule_at(2 * MS, [&] { order.push_back(2); });
    sim::schedule_at(1 * MS, [&] { order.push_back(1); });
    // Due at the same time as the first event; the two must fire in the order they were scheduled.
    sim::schedule_at(3 * MS, [&] { order.push_back(4); });
    sim::cancel_event(gone);
    spin(10 * MS);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
}

TEST_F(Machine, IdleSpinningSkipsAheadButBusyPortsDoNot) {
    // A foreground that only reads shared state: virtual time jumps between events.
    uint64_t polls = 0;
    sim::run_until(
        [&] {
            ++polls;
            return sim::now_ns() >= 60 * SECOND;
        },
        61 * SECOND);
    // Without skipping, 60 s at 1 us a poll would take 60 million polls, so the limit asks for at
    // least a tenfold saving.
    EXPECT_LT(polls, 6000000u) << "60 s of spinning, at 1 us a poll point, took " << polls;
    EXPECT_GE(sim::bios_tick_count(), 1092u);
    // A burst of work (shared accesses, no port writes) is not pushed past a tick.
    sim::machine_reset(sim::MachineConfig{});
    uint64_t t0 = sim::now_ns();
    // 640 polls cost 0.64 ms by themselves. The 20 ms bound leaves room for some skipping but
    // stays well short of the first tick near 55 ms.
    for (int i = 0; i < 640; ++i) sim::poll_point();
    EXPECT_LT(sim::now_ns() - t0, 20 * MS);
    EXPECT_EQ(sim::bios_tick_count(), 0u);
    // Writing ports is work: every poll point costs its time.
    sim::machine_reset(sim::MachineConfig{});
    uint64_t start = sim::now_ns();
    for (int i = 0; i < 1000; ++i) port_out(0x80, 0);
    EXPECT_EQ(sim::now_ns() - start, 1000u * sim::machine_config().poll_cost_ns);
}

TEST_F(Machine, LateEventsGetTheirInterruptsBetweenThem) {
    // One poll point that costs 10 ms stands for a host that stalled: both
    // characters' interrupts are due when it ends, and each is served
    // before the next character arrives, as on hardware.
    sim::MachineConfig slow;
    slow.poll_cost_ns = 10 * MS;
    sim::machine_reset(slow);
    // The reset put back the default vectors and mask, so what SetUp installed has to be set
    // again.
    set_vector(0x0B, irq3_handler);
    unmask(3);
    events.clear();
    sim::schedule_at(sim::now_ns() + 1 * MS, [] { pulse(3); });
    sim::schedule_at(sim::now_ns() + 2 * MS, [] { pulse(3); });
    // The clock moves 10 ms in this one call, past both events. If both pulses came before any
    // dispatch, they would merge in one request bit and only one 3 would be noted.
    sim::poll_point();
    EXPECT_EQ(events, (std::vector<int>{3, 3}));
}

TEST_F(Machine, PortMap) {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    // Four ports from 0x300, so 0x303 is the last one mapped and 0x304 reads as empty. The
    // callbacks get the full port number, not an offset. The write callback refers to a local, and
    // the range is unmapped before that goes away.
    sim::map_ports(
        0x300, 4, [](uint16_t p) { return (uint8_t)(p & 0xFF); },
        [&](uint16_t p, uint8_t v) { writes.emplace_back(p, v); });
    EXPECT_EQ(port_in(0x302), 0x02);
    EXPECT_EQ(port_in(0x304), 0xFF);
    port_out(0x303, 0x5A);
    EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x303, 0x5A}}));
    sim::unmap_ports(0x300, 4);
    EXPECT_EQ(port_in(0x302), 0xFF);
}

bool inner_if = true;
int previous_calls = 0;
void previous_handler() {
    ++previous_calls;
    inner_if = sim::cpu_interrupts_enabled();
}

TEST_F(Machine, InterruptStateServices) {
    for (bool start : {true, false}) {
        SCOPED_TRACE(start ? "enabled" : "disabled");
        if (start) enable_interrupts();
        else disable_interrupts();
        // The saved word is nonzero exactly when interrupts were on, and restoring it must undo
        // the disable in between only if they were.
        uint16_t saved = save_interrupt_state();
        EXPECT_EQ(saved != 0, start);
        disable_interrupts();
        EXPECT_FALSE(sim::cpu_interrupts_enabled());
        restore_interrupt_state(saved);
        EXPECT_EQ(sim::cpu_interrupts_enabled(), start);
        previous_calls = 0;
        // Set to true first, so the false checked below must come from the handler in this pass.
        inner_if = true;
        call_previous_handler(previous_handler);
        EXPECT_EQ(previous_calls, 1);
        EXPECT_FALSE(inner_if) << "a handler runs with interrupts off";
        EXPECT_EQ(sim::cpu_interrupts_enabled(), start) << "put back as IRET would";
    }
}

TEST_F(Machine, VectorsAtPowerOn) {
    EXPECT_EQ(get_vector(0x08), sim::bios_timer_isr);
    EXPECT_EQ(get_vector(0x09), sim::bios_keyboard_isr);
    EXPECT_EQ(get_vector(0x1C), sim::bios_user_tick);
    set_vector(0x1C, tick_hook);
    EXPECT_EQ(get_vector(0x1C), tick_hook);
    // A reset also drops hooks a test has installed, so one test's vectors do not reach the next.
    sim::machine_reset(sim::MachineConfig{});
    EXPECT_EQ(get_vector(0x1C), sim::bios_user_tick) << "reset puts the BIOS's handlers back";
    EXPECT_EQ(get_vector(0x0B), sim::bios_default_irq);
}

TEST(MachineReal, RealClockTicks) {
    sim::MachineConfig c;
    c.clock = sim::ClockMode::Real;
    sim::machine_reset(c);
    // About 55 ms to the first tick; the limit is only there to end a broken run.
    EXPECT_TRUE(sim::run_until([] { return sim::bios_tick_count() >= 2; }, 5 * SECOND));
    // Goes back to the default config, so the real clock is not left running for whatever follows.
    sim::machine_reset(sim::MachineConfig{});
}

// A time on the machine's clock and one on the host's neither stand for
// each other nor compare unless the code says so (on_machine_clock, .ns).
template <typename A, typename B>
concept Comparable = requires(A a, B b) { a < b; };
static_assert(!std::is_convertible_v<sim::HostTime, sim::MachineTime>);
static_assert(!std::is_convertible_v<sim::MachineTime, sim::HostTime>);
static_assert(!std::is_convertible_v<uint64_t, sim::MachineTime>);
static_assert(!std::is_convertible_v<sim::MachineTime, uint64_t>);
static_assert(!Comparable<sim::MachineTime, sim::HostTime>);
static_assert(!Comparable<sim::MachineTime, uint64_t>);
static_assert(Comparable<sim::MachineTime, sim::MachineTime>);

// A stop asked for from inside a callback is acted on once that callback
// has returned, before any later event: through the stop the host set, or
// with none by ending the process with the stop's code.
void stop_from_an_event(int code) {
    sim::machine_reset(sim::MachineConfig{});
    sim::schedule_at(1 * MS, [code] {
        sim::stop_run(code, "the far end went away");
        std::fprintf(stderr, "callback returned\n");
    });
    sim::schedule_at(1 * MS, [] { std::exit(5); }); // a later event that ran
    sim::run_until([] { return false; }, 10 * MS);
    std::exit(1);
}

// ... and nothing outside is looked at once it is asked for, though a look
// falls due with the event that asked: another line would be read there.
bool stop_asked = false;
bool look_outside_once_stopped(uint64_t) {
    if (stop_asked) std::exit(6);
    return false;
}

void stop_as_a_look_falls_due(int code) {
    sim::machine_reset(sim::MachineConfig{});
    sim::schedule_at(1 * MS, [code] {
        sim::set_outside_wait(look_outside_once_stopped); // a look due now
        stop_asked = true;
        sim::stop_run(code, "the far end went away");
    });
    sim::run_until([] { return false; }, 10 * MS);
    std::exit(1);
}

TEST(MachineDeathTest, AStopEndsTheRunAtTheNextPollPoint) {
    EXPECT_EXIT(stop_as_a_look_falls_due(74), ::testing::ExitedWithCode(74), "");
    EXPECT_EXIT(stop_from_an_event(74), ::testing::ExitedWithCode(74), "callback returned");
    EXPECT_EXIT(
        {
            sim::set_run_stop([](int code, const std::string& why) {
                std::fprintf(stderr, "stopped with %d: %s\n", code, why.c_str());
                std::exit(3);
            });
            stop_from_an_event(74);
        },
        ::testing::ExitedWithCode(3), "callback returned\nstopped with 74: the far end went away");
}

} // namespace
