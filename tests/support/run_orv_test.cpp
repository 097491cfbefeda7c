// Whole runs through the harness: runs that follow each other in one
// process share nothing, a run that waits forever is abandoned at its limit,
// and the keyboard's end of input answers the prompt with N.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "tests/support/run_orv.h"
#include "platform/sim/pic.h"

namespace {

using orvtest::RunResult;
using orvtest::RunSetup;

// None of these runs gets as far as opening a port: nothing wired.
RunSetup unwired() {
    RunSetup s;
    s.com.clear();
    return s;
}

TEST(RunHarness, RunsInSequenceShareNothing) {
    RunSetup usage = unwired();
    usage.args = {"/?"};
    RunSetup declined = unwired(); // no keys: the end of input answers N
    RunResult a = orvtest::run_orv(usage);
    RunResult b = orvtest::run_orv(declined);
    RunResult c = orvtest::run_orv(usage);
    RunResult d = orvtest::run_orv(declined);
    ASSERT_TRUE(a.error.empty()) << a.error;
    EXPECT_EQ(a.exit_code, 3);
    EXPECT_EQ(b.exit_code, 1);
    for (auto [first, again] : {std::pair{&a, &c}, std::pair{&b, &d}}) {
        EXPECT_EQ(first->exit_code, again->exit_code);
        EXPECT_EQ(first->out, again->out);
        EXPECT_EQ(first->screen_text(), again->screen_text());
        EXPECT_EQ(first->virtual_ns, again->virtual_ns);
        EXPECT_EQ(first->eoi_count, again->eoi_count);
        EXPECT_TRUE(again->vectors_restored);
        EXPECT_TRUE(again->break_checking_on);
        EXPECT_EQ(again->pic_mask, 0xB8) << "the run never opened a port";
        EXPECT_TRUE(again->vectors_written.empty()) << "nor locked the keyboard";
    }
    EXPECT_EQ(b.keys_not_typed, 0u);
    EXPECT_EQ(b.keys_in_buffer, 0u) << "the one N was read";
}

TEST(RunHarness, SeedRepeatsARunAndVariesIt) {
    auto declined_with = [](uint64_t seed) {
        RunSetup s = unwired();
        s.keys.assign(1, 'x'); // ignored at the prompt; the end of input answers N
        s.seed = seed;
        return orvtest::run_orv(s);
    };
    RunResult a = declined_with(9);
    RunResult b = declined_with(9);
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_EQ(a.virtual_ns, b.virtual_ns);
    EXPECT_EQ(a.out, b.out);
    bool varied = false;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        RunResult r = declined_with(seed);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, a.out) << "jitter moves times, not outcomes";
        varied = varied || r.virtual_ns != a.virtual_ns;
    }
    EXPECT_TRUE(varied);
}

TEST(RunHarness, AbandonedRunLeavesNothingBehind) {
    RunSetup waiting = unwired();
    waiting.keys_end_with_n = false; // nobody ever answers the prompt
    waiting.limit_ns = 30 * orvtest::SECOND_NS;
    RunResult w = orvtest::run_orv(waiting);
    EXPECT_TRUE(w.timed_out);
    EXPECT_GE(w.virtual_ns, waiting.limit_ns);

    RunSetup usage = unwired();
    usage.args = {"/?"};
    RunResult fresh = orvtest::run_orv(usage);
    EXPECT_FALSE(fresh.timed_out);
    EXPECT_EQ(fresh.exit_code, 3);
    EXPECT_TRUE(fresh.interrupts_enabled);
    EXPECT_TRUE(fresh.vectors_restored);
}

TEST(RunHarness, RedirectedOutputIsCapturedButNotDrawn) {
    RunSetup console = unwired();
    console.args = {"/?"};
    RunSetup redirected = console;
    redirected.stdout_is_console = false;
    RunResult on_screen = orvtest::run_orv(console);
    RunResult to_file = orvtest::run_orv(redirected);
    EXPECT_FALSE(on_screen.out.empty());
    EXPECT_EQ(to_file.out, on_screen.out) << "the same bytes either way";
    EXPECT_NE(on_screen.screen_text(), "");
    EXPECT_EQ(to_file.screen_text(), "");
}

// The bar's marks go out by DOS function 06h, which writes to standard
// output: redirected, they are in the file after the empty bar and its
// backspaces, as DOS puts them there; on the console they are drawn.
TEST(RunHarness, DirectConsoleOutputFollowsRedirection) {
    const std::string empty_bar = "  " + std::string(50, '\xB0') + std::string(50, '\b');
    for (bool console : {false, true}) {
        SCOPED_TRACE(console ? "console" : "redirected");
        RunSetup setup;
        setup.args = {"/P", "/B=115200"};
        setup.stdout_is_console = console;
        RunResult r = orvtest::run_orv(setup);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        size_t bar = r.out.rfind(empty_bar);
        ASSERT_NE(bar, std::string::npos) << r.out;
        std::string after = r.out.substr(bar + empty_bar.size());
        size_t marks = std::count(after.begin(), after.end(), '\xDB');
        EXPECT_EQ(marks, console ? 0u : 50u);
        if (!console) {
            EXPECT_EQ(after.substr(0, 50), std::string(50, '\xDB'));
        }
        size_t drawn = 0;
        for (const auto& row : r.screen.cells)
            for (const sim::Cell& cell : row) drawn += cell.ch == 0xDB;
        EXPECT_EQ(drawn, console ? 50u : 0u);
    }
}

TEST(RunHarness, DownloadReplacesVectorsAndPutsThemBack) {
    RunSetup setup; // COM2 to the modem stand-in, answered Y
    setup.keys = "y";
    RunResult r = orvtest::run_orv(setup);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.vectors_written, (std::vector<int>{0x09, 0x0B, 0x1C}));
    EXPECT_TRUE(r.vectors_restored);
    EXPECT_EQ(r.pic_mask, 0xB8 | 0x08) << "IRQ 3 masked again";
    EXPECT_EQ(r.pic_in_service, 0);
    EXPECT_TRUE(r.interrupts_enabled);
    EXPECT_TRUE(r.break_checking_on);
    EXPECT_GT(r.bios_ticks, 18u * 30) << "a download at 57,600 bit/s takes the better part of a minute";
}

// What the program found is what it leaves: DOS's BREAK setting, and the
// interrupt enable register and OUT2 of the UART it drove. A UART left with
// its interrupts and OUT2 on raises the IRQ at the modem's next byte, for
// whatever handler the next program installs. DTR and RTS stay on after a
// run that opened the port: a modem may reset when DTR drops.
TEST(RunHarness, BreakSettingAndUartLinesAreLeftAsFound) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* keys = "";
        const char* com2;
        bool break_before = false;
        uint8_t ier_before = 0x00, mcr_before = 0x00;
        int exit_code;
    };
    const Case cases[] = {
        {.what = "usage, BREAK OFF", .args = {"/?"}, .com2 = "modem", .exit_code = 3},
        {.what = "declined, BREAK ON", .args = {}, .keys = "n", .com2 = "modem", .break_before = true, .exit_code = 1},
        {.what = "download, BREAK OFF, UART idle", .args = {}, .keys = "y", .com2 = "modem", .exit_code = 0},
        {.what = "download, UART left half set up",
         .args = {"/Q"},
         .com2 = "modem",
         .break_before = true,
         .ier_before = 0x01,
         .mcr_before = 0x03,
         .exit_code = 0},
        {.what = "silent modem, OUT2 alone",
         .args = {"/Q"},
         .com2 = "modem:silent",
         .mcr_before = 0x08,
         .exit_code = 15},
        {.what = "silent modem, all interrupts on",
         .args = {"/P"},
         .com2 = "modem:silent",
         .break_before = true,
         .ier_before = 0x0F,
         .mcr_before = 0x1B,
         .exit_code = 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunSetup setup;
        setup.args = c.args;
        setup.keys = c.keys;
        setup.com = {{2, c.com2}};
        setup.break_checking_before = c.break_before;
        setup.com2_ier_before = c.ier_before;
        setup.com2_mcr_before = c.mcr_before;
        RunResult r = orvtest::run_orv(setup);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(r.break_checking_on, c.break_before);
        EXPECT_EQ(r.com2_ier, c.ier_before);
        const bool port_opened = c.exit_code == 0 || c.exit_code == 15;
        EXPECT_EQ(r.com2_mcr, port_opened ? (uint8_t)(c.mcr_before | 0x03) : c.mcr_before);
    }
}

// After the program has ended the harness lets the UART shift out what it
// still holds, and no more: the stand-in must not go on acting for as long
// again as the run took, where a test would see what came after the end.
TEST(RunHarness, TheLineRunsOnOnlyBrieflyAfterTheEnd) {
    RunSetup setup;
    setup.keys.assign(1, 'y');
    RunResult r = orvtest::run_orv(setup);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_GT(r.virtual_ns, 10 * orvtest::SECOND_NS);
    uint64_t after_end = sim::now_ns() - r.virtual_ns;
    EXPECT_LT(after_end, orvtest::SECOND_NS / 10);
}

TEST(RunHarness, BadSetupIsReported) {
    RunSetup bad_keys;
    bad_keys.keys = "{nokey}";
    EXPECT_NE(orvtest::run_orv(bad_keys).error, "");
    RunSetup bad_wiring;
    bad_wiring.com = {{2, "no-such-wiring-kind:"}};
    RunResult r = orvtest::run_orv(bad_wiring);
    EXPECT_NE(r.error.find("COM2"), std::string::npos) << r.error;
    EXPECT_EQ(r.exit_code, -1) << "the program never ran";
}

} // namespace
