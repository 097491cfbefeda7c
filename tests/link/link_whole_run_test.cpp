// The link inside whole runs of the program on the simulated PC.
#include <gtest/gtest.h>

#include "tests/link/link_fixture.h"
#include "tests/support/run_orv.h"
#include "platform/sim/pic.h"
#include "host/lines/com_wiring.h"

namespace {

// A line on COM2 that notes what the program sends.
struct LineLog {
    std::vector<uint8_t> from_pc;
};

orvtest::RunResult run_with_answering_line(const std::vector<std::string>& args, LineLog& log) {
    orvtest::RunSetup setup;
    setup.args = args;
    setup.com = {{2, "open"}};
    setup.limit_ns = 60 * orvtest::SECOND_NS;
    setup.before_run = [&log] {
        auto peer = std::make_unique<linktest::ScriptedPeer>();
        peer->on_char = [&log](const linktest::SentChar& c) { log.from_pc.push_back(c.byte); };
        host::com_attach(2, std::move(peer));
    };
    return orvtest::run_orv(setup);
}

TEST(LinkWholeRun, WrongIrqLosesEveryInterruptOfTheUart) {
    LineLog right;
    orvtest::RunResult r3 = run_with_answering_line({"/P", "/I=3"}, right);
    ASSERT_TRUE(r3.error.empty()) << r3.error;
    ASSERT_FALSE(r3.timed_out);
    // On the right line the whole entry sequence goes out, interrupt by interrupt.
    EXPECT_GE(right.from_pc.size(), 10u);

    LineLog wrong;
    orvtest::RunResult r5 = run_with_answering_line({"/P", "/I=5"}, wrong);
    ASSERT_TRUE(r5.error.empty()) << r5.error;
    ASSERT_FALSE(r5.timed_out);
    // The UART on COM2 raises IRQ 3, which the program never unmasked: no
    // answer is ever read. Bytes leave only as the tick makes up for the
    // transmitter interrupts that never come, one every second tick at most.
    EXPECT_LE(wrong.from_pc.size(), 1 + r5.bios_ticks / 2);
    EXPECT_EQ(r5.exit_code, 15) << r5.out;
    EXPECT_EQ(r5.pic_mask & 0x08, 0x08);
    EXPECT_TRUE(r5.vectors_restored);
    EXPECT_TRUE(r5.interrupts_enabled);
}

// A UART that drops one transmitter-empty interrupt, in the loader and in
// the modem code: the tick makes up for it and the download ends 0.
TEST(LinkWholeRun, OneLostThreInTheStreamStillEndsZero) {
    for (uint64_t at_s : {3ull, 30ull}) {
        SCOPED_TRACE(at_s);
        orvtest::RunSetup setup;
        setup.args = {"/Q"};
        setup.before_run = [at_s] {
            sim::schedule_at(at_s * orvtest::SECOND_NS, [] { host::uart_at(2)->thre_to_lose = 1; });
        };
        orvtest::RunResult r = orvtest::run_orv(setup);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(serial_link.tx_recoveries, 1u);
    }
}

} // namespace
