// Whole runs of the program on the simulated PC: the run sequence, its one
// final message and exit code, the confirmation and about screens, and what
// the run leaves behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/report/line_trace_file.h"
#include "line/trace.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/machine.h"
#include "run/main.h"
#include "tests/run/run_texts.h"
#include "tests/run/vector_watch.h"
#include "tests/support/run_orv.h"

namespace {

using orvtest::PROMPT;
using orvtest::RunResult;
using orvtest::RunSetup;
using orvtest::USAGE_TEXT;
using orvtest::VectorWatch;

// What every run must leave behind, whatever it did.
void expect_clean_end(const RunResult& r) {
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.terminated);
    EXPECT_TRUE(r.break_checking_on);
    EXPECT_TRUE(r.vectors_restored);
    EXPECT_EQ(sim::dos_break_handler(), &ignore_break);
    EXPECT_EQ(r.exit_code, r.main_result); // already a byte
}

// The run with the vector table watched, checked to have ended cleanly.
RunResult run_watched(RunSetup& setup, VectorWatch& watch) {
    watch.arm(setup);
    RunResult r = orvtest::run_orv(setup);
    expect_clean_end(r);
    return r;
}

std::string settings_screen(const std::string& com, int irq, const std::string& base, long bps) {
    char b[400];
    std::snprintf(b, sizeof b,
                  "\n\nCurrent Settings :\n\n"
                  "  COM Port   :%s\n"
                  "  IRQ Number :%2d\n"
                  "  Base Addr  : 0x%s\n"
                  "  Bit Rate   : %ld bps\n\n",
                  com.c_str(), irq, base.c_str(), bps);
    return b + std::string(PROMPT);
}

// The banner's second line is this program's own notice.
std::string banner_of(const std::string& out) {
    const std::string head = "\nHalvane Modem Software Downloader\n";
    if (out.rfind(head, 0) != 0) return "(no banner)";
    size_t end = out.find('\n', head.size());
    return head + out.substr(head.size(), end - head.size() + 1) +
           "\nValidation sequence started...\nValidation sequence passed!\n";
}

struct EndCase {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
};

// Runs that end on the command line: exactly the one message, nothing opened.
TEST(RunWhole, CommandLineEndsTheRun) {
    const std::vector<EndCase> cases = {
        {{"/?"}, std::string(USAGE_TEXT) + " OK\n", 3},
        {{"/?", "/C=9"}, std::string(USAGE_TEXT) + " OK\n", 3},
        {{"/C=9", "/?"}, "  ERROR(09) Unsupported COM port\n", 9},
        {{"/q", "/X"}, "  ERROR(04) Unknown parameter in command line\n", 4},
        {{"/A=0x3F8"}, "  ERROR(05) Non Hexidecimal number\n", 5},
        {{"/A"}, "  ERROR(06) Syntax error in /A\n", 6},
        {{"/B=2400"}, "  ERROR(07) Unsupported bit rate\n", 7},
        {{"/B"}, "  ERROR(08) Syntax error in /B\n", 8},
        {{"/C1"}, "  ERROR(10) Syntax error in /C\n", 10},
        {{"/C=1", "/I=6", "/?"}, "  ERROR(11) Unsupported IRQ number\n", 11},
        {{"/I"}, "  ERROR(12) Syntax error in /I\n", 12},
        {{"/U"}, " OK\n", 3},
        {{"/Q", "/UK"}, " OK\n", 3},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        RunSetup setup;
        setup.args = c.args;
        setup.keys_end_with_n = false;
        VectorWatch watch;
        RunResult r = run_watched(setup, watch);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_FALSE(watch.touched);
    }
}

struct ConfirmCase {
    std::vector<std::string> args;
    std::string screen;
};

// The confirmation as formatted output, byte for byte; N then declines
// without the keyboard or the link being touched.
TEST(RunWhole, ConfirmationScreenThenDecline) {
    const std::vector<ConfirmCase> cases = {
        {{}, settings_screen(" 2", 3, "2F8", 57600)},
        {{"/A=3E8"}, settings_screen(" CUSTOM", 3, "3E8", 57600)},
        {{"/A=80"}, settings_screen(" CUSTOM", 3, " 80", 57600)},
        {{"/B=115200"}, settings_screen(" 2", 3, "2F8", 115200)},
        {{"/c=3", "/i=2", "/b=96"}, settings_screen(" CUSTOM", 2, "3E8", 9600)},
        {{"/C=4", "/B=19"}, settings_screen(" 4", 3, "2E8", 19200)},
    };
    for (const ConfirmCase& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(defaults)" : c.args[0]);
        RunSetup setup;
        setup.args = c.args;
        setup.keys = "n";
        setup.keys_end_with_n = false;
        VectorWatch watch;
        RunResult r = run_watched(setup, watch);
        EXPECT_EQ(r.exit_code, 1);
        std::string banner = banner_of(r.out);
        EXPECT_EQ(r.out, banner + c.screen + "\nDownload Aborted by User\n" + USAGE_TEXT);
        EXPECT_FALSE(watch.touched);
        // The answer stands after the prompt, drawn in the normal colours.
        const std::string& t = r.screen_text();
        EXPECT_NE(t.find(std::string(PROMPT) + "N\nDownload Aborted by User\n"), std::string::npos);
    }
}

struct KeyCase {
    std::string keys;
    char answer;
};

// Only Y or N answers; every other key, Ctrl-C and Ctrl-Break among them, is
// ignored and the prompt keeps waiting. A Y goes on to the download.
TEST(RunWhole, KeysAtThePrompt) {
    const std::vector<KeyCase> cases = {
        {"y", 'Y'}, {"n", 'N'}, {"{esc}{enter}5n", 'N'}, {"{esc}{enter}5Y", 'Y'}, {"\x03n", 'N'}, {"{break}\x03y", 'Y'},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.keys);
        RunSetup setup;
        setup.keys = c.keys;
        setup.keys_end_with_n = false;
        setup.com = {{2, "none"}};
        VectorWatch watch;
        RunResult r = run_watched(setup, watch);
        const std::string prompt_line = std::string(PROMPT) + c.answer + "\n";
        EXPECT_NE(r.screen_text().find(prompt_line), std::string::npos) << r.screen_text();
        if (c.answer == 'N') {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_FALSE(watch.touched);
        } else {
            EXPECT_NE(r.exit_code, 1);
            EXPECT_TRUE(watch.touched); // the link was opened, and closed again
            const std::string after = r.out.substr(r.out.find(PROMPT) + std::string(PROMPT).size());
            EXPECT_EQ(after.rfind("\n  Looking for modem", 0), 0u) << after;
        }
        EXPECT_EQ(r.keys_in_buffer, 0u);
    }
}

// A Ctrl-C while the about screen waits for its key goes to the run's own
// break handler: it is not the key, and the run goes on.
TEST(RunWhole, BreakWhileWaitingDoesNotEndTheRun) {
    RunSetup setup;
    setup.args = {"/ukx"};
    setup.timed_keys = {{1 * orvtest::SECOND_NS, "\x03"}, {2 * orvtest::SECOND_NS, "q"}};
    setup.keys_end_with_n = false;
    RunResult r = orvtest::run_orv(setup);
    expect_clean_end(r);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.break_handler_calls, 1u);
    EXPECT_GT(r.virtual_ns, 2 * orvtest::SECOND_NS);
    EXPECT_EQ(r.keys_in_buffer, 0u);
    EXPECT_EQ(r.screen.row_text(0), " OK");
}

// Quiet and /P: the run goes to the modem search with no question.
TEST(RunWhole, QuietAndNoConfirmation) {
    struct Case {
        std::vector<std::string> args;
        bool banner;
    };
    for (const Case& c : {Case{{"/Q"}, false}, Case{{"/p"}, true}, Case{{"/Pause", "/Quiet"}, false}}) {
        SCOPED_TRACE(c.args[0]);
        RunSetup setup;
        setup.args = c.args;
        setup.keys_end_with_n = false;
        setup.com = {{2, "none"}};
        VectorWatch watch;
        RunResult r = run_watched(setup, watch);
        EXPECT_TRUE(watch.touched);
        EXPECT_EQ(r.out.find(PROMPT), std::string::npos);
        EXPECT_EQ(r.out.find("Current Settings"), std::string::npos);
        const std::string rest = c.banner ? r.out.substr(banner_of(r.out).size()) : r.out;
        EXPECT_EQ(r.out.find("Validation") != std::string::npos, c.banner);
        EXPECT_EQ(rest.rfind("  Looking for modem", 0), 0u) << r.out;
        EXPECT_NE(r.exit_code, 0);
    }
}

// The about screen, then a cleared screen in the normal colours with " OK"
// on its first line.
TEST(RunWhole, AboutScreenEndsWithOk) {
    RunSetup setup;
    setup.args = {"/UKXtra", "/C=9"};
    setup.keys = "{enter}";
    setup.keys_end_with_n = false;
    setup.startup_attribute = 0x1E;
    VectorWatch watch;
    RunResult r = run_watched(setup, watch);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, " OK\n");
    EXPECT_EQ(r.screen_text(), " OK");
    for (int row = 0; row < sim::SCREEN_ROWS; ++row)
        for (int col = 0; col < sim::SCREEN_COLUMNS; ++col)
            ASSERT_EQ(r.screen.cells[row][col].attr, 0x1E) << row << "," << col;
    EXPECT_FALSE(watch.touched);
    EXPECT_EQ(r.keys_in_buffer, 0u);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct DownloadCase {
    std::string modem; // the stand-in's options
    int exit_code;
    std::string final_message;
};

// Downloads against the modem stand-in, quiet: the phase chain stops at the
// first failure, the configuration file goes out only after a good download,
// the one final message is the last thing printed, and the exit code is 0
// only for a good download. A status whose low byte is 0 must not read as
// success to a batch file.
TEST(RunWhole, DownloadOutcomes) {
    const std::string catch_all = "  ERROR(31) Unknown message encountered\n\n";
    const std::vector<DownloadCase> cases = {
        {"modem", 0, "  Modem reports successful download!\n"},
        {"modem:verdict-code=25", 25, "  ERROR(25) Modem reports bad CRC\n"},
        {"modem:verdict-loader=28", 28, "  ERROR(28) Modem reports write error\n"},
        {"modem:verdict-code=0", 32, catch_all},
        {"modem:erase-end=0/22", 32, catch_all},
        {"modem:erase-end=22/0", 32, catch_all},
        {"modem:verdict-loader=0x80", 128, catch_all},
        {"modem:verdict-loader=200", 200, catch_all},
        {"modem:verdict-loader=31", 31, catch_all},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orv_run_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "hvn.cfg") << "ATZ\r\n";
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.modem);
        RunSetup setup;
        setup.args = {"/q"};
        setup.keys_end_with_n = false;
        setup.com = {{2, c.modem}};
        setup.cwd = dir.string();
        RunResult r = orvtest::run_orv(setup);
        expect_clean_end(r);
        EXPECT_EQ(r.exit_code, c.exit_code);
        ASSERT_GE(r.out.size(), c.final_message.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.final_message.size()), c.final_message);
        EXPECT_EQ(count(r.out, c.final_message), 1u);
        EXPECT_EQ(count(r.out, "ERROR("), c.exit_code == 0 ? 0u : 1u);
        const bool config_sent = r.out.find("Now running configuration file") != std::string::npos;
        EXPECT_EQ(config_sent, c.exit_code == 0);
        if (config_sent) {
            EXPECT_NE(r.out.find("ATZ"), std::string::npos);
        }
    }
    std::filesystem::remove_all(dir);
}

// A quiet download prints only the lines every mode prints; a verbose one
// ends its phases with an empty line and the cursor back in its normal shape.
TEST(RunWhole, QuietAndVerboseDownloadEnds) {
    RunSetup quiet;
    quiet.args = {"/Q"};
    quiet.keys_end_with_n = false;
    RunResult q = orvtest::run_orv(quiet);
    expect_clean_end(q);
    EXPECT_EQ(q.exit_code, 0);
    EXPECT_EQ(q.out, "  Looking for modem...\n  Waiting for modem to reset...\n  Looking for modem...\n"
                     "  Modem reports successful download!\n");

    RunSetup verbose;
    verbose.keys = "y";
    verbose.keys_end_with_n = false;
    RunResult v = orvtest::run_orv(verbose);
    expect_clean_end(v);
    EXPECT_EQ(v.exit_code, 0);
    const std::string end = "\n\n  Modem reports successful download!\n";
    ASSERT_GT(v.out.size(), end.size());
    EXPECT_EQ(v.out.substr(v.out.size() - end.size()), end);
    EXPECT_EQ(v.screen.cursor_shape, 2);
}

// The port settles for twelve timer ticks after the link is opened: the
// entry sequence's first byte leaves on the twelfth tick after the UART was
// given its rate, not on the eleventh or the thirteenth.
TEST(RunWhole, ThePortSettlesTwelveTicksBeforeTheFirstByte) {
    const std::string path =
        std::filesystem::temp_directory_path() / ("orv-settle-" + std::to_string(getpid()) + ".txt");
    RunSetup quiet;
    quiet.args = {"/Q"};
    quiet.keys_end_with_n = false;
    std::string error;
    quiet.before_run = [&] { ASSERT_TRUE(host::host_trace_open(path, error)) << error; };
    RunResult r = orvtest::run_orv(quiet);
    line::trace_close();
    EXPECT_EQ(r.exit_code, 0);

    double opened_ms = -1, first_ms = -1;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && first_ms < 0) {
        double t = 0;
        char what[64] = {0};
        if (std::sscanf(line.c_str(), " %lf COM2 %63s", &t, what) != 2) continue;
        if (opened_ms < 0 && std::string(what) == "divisor") opened_ms = t;
        if (opened_ms >= 0 && std::string(what) == "T") first_ms = t;
    }
    std::filesystem::remove(path);
    ASSERT_GE(opened_ms, 0) << "the trace shows no rate set";
    ASSERT_GE(first_ms, 0) << "the trace shows no byte sent";
    const double tick_ms = 65536.0 * 1000.0 / 1193182.0;
    const double waited = first_ms - opened_ms;
    EXPECT_GT(waited, 11 * tick_ms);
    EXPECT_LE(waited, 12 * tick_ms + 1.0) << "first byte " << waited << " ms after the rate was set";
}

} // namespace
