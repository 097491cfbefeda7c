// Whole runs of programs built with a damaged image store. Damaged modem
// code must end every run with the corrupted-code message and exit code 30
// before anything of the PC is touched; a damaged loader is not checked and
// lets the run go on to the modem.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "tests/support/run_orv.h"
#include "platform/sim/pic.h"

namespace {

[[maybe_unused]] const std::string corrupted = "  ERROR(30) Modem code is corrupted\nProgram terminated\n";

[[maybe_unused]] bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

#if VARIANT_MODEM_DAMAGED

// The ports of the four standard UARTs, counted: a run that stops at
// validation reads and writes none of them (whatever /A says). The
// interrupt controller is judged by its mask, which the machine's own BIOS
// leaves alone.
unsigned port_accesses = 0;
uint8_t pic_mask_at_start = 0;

void count_uart_ports() {
    port_accesses = 0;
    pic_mask_at_start = sim::pic_mask();
    auto read = [](uint16_t) -> uint8_t {
        ++port_accesses;
        return 0xFF;
    };
    auto write = [](uint16_t, uint8_t) { ++port_accesses; };
    for (int base : {0x3F8, 0x2F8, 0x3E8, 0x2E8}) sim::map_ports(uint16_t(base), 8, read, write);
}

TEST(DamagedModemCode, EveryRunEndsBeforeTouchingAnything) {
    struct Case {
        std::vector<std::string> args;
        bool only_the_message; // quiet: nothing printed before it
    };
    const std::vector<Case> cases = {
        {{}, false},     {{"/Q"}, true},    {{"/P"}, false},
        {{"/?"}, false}, {{"/C=9"}, false}, {{"/Q", "/B=19200", "/C=1"}, true},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE("args: " + name);
        orvtest::RunSetup setup;
        setup.args = c.args;
        setup.keys = "y";
        setup.keys_end_with_n = false;
        setup.before_run = count_uart_ports;
        const orvtest::RunResult r = orvtest::run_orv(setup);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.exit_code, 30);
        EXPECT_TRUE(ends_with(r.out, corrupted)) << r.out;
        if (c.only_the_message) {
            EXPECT_EQ(r.out, corrupted);
        }
        EXPECT_EQ(r.out.find("Validation sequence passed!"), std::string::npos);
        EXPECT_EQ(r.out.find(" OK"), std::string::npos);
        EXPECT_EQ(port_accesses, 0u);
        EXPECT_EQ(r.pic_mask, pic_mask_at_start);
        EXPECT_TRUE(r.vectors_restored);
        EXPECT_EQ(r.changed_vectors, std::vector<int>{});
        EXPECT_TRUE(r.break_checking_on);
        EXPECT_EQ(r.keys_in_buffer + r.keys_not_typed, 1u) << "the Y was never read";
        EXPECT_FALSE(r.timed_out);
    }
}

#else

TEST(DamagedLoader, ValidationPassesAndTheRunGoesOnToTheModem) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/P"}, std::vector<std::string>{"/Q"}}) {
        SCOPED_TRACE(args[0]);
        orvtest::RunSetup setup;
        setup.args = args;
        setup.com = {{2, "open"}};
        const orvtest::RunResult r = orvtest::run_orv(setup);
        ASSERT_EQ(r.error, "");
        EXPECT_NE(r.exit_code, 30);
        EXPECT_EQ(r.out.find("ERROR(30)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  Looking for modem..."), std::string::npos) << r.out;
        EXPECT_GT(r.eoi_count, 0u) << "the serial link was opened";
        EXPECT_TRUE(r.vectors_restored);
        EXPECT_FALSE(r.timed_out);
    }
}

#endif

} // namespace
