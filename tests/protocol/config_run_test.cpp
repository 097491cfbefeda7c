// The configuration file after whole downloads: what the restarted modem
// receives, what of its answers is echoed, and that nothing the runner
// meets changes the run's outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/protocol/download_run.h"
#include "tests/protocol/put_back.h"

namespace {

const std::string HEADER = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";
const std::string OK_MESSAGE = "  Modem reports successful download!\n";

struct ConfigRow {
    const char* name;
    std::optional<std::string> file;      // none: no hvn.cfg at all
    const char* modem;
    std::vector<std::string> lines;       // as the modem received them, without their CR
};

const std::string S98(98, 'S');

const ConfigRow CONFIG_ROWS[] = {
    {"no_file", std::nullopt, "config=ok", {}},
    {"empty_file", "", "config=ok", {}},
    {"crlf_line_ends", "ATZ\r\nAT&F\r\n", "config=ok", {"ATZ", "AT&F"}},
    {"lf_line_ends", "ATZ\nAT&F\n", "config=ok", {"ATZ", "AT&F"}},
    {"ctrl_z_first", "\x1A" "ATZ\r\n", "config=ok", {}},
    {"ctrl_z_in_the_middle", "ATZ\r\n\x1A" "ATH\r\n", "config=ok", {"ATZ"}},
    {"lone_line_end", "\r\n", "config=ok", {""}},
    {"line_of_100", "AT" + S98 + "\r\n", "config=ok", {"AT" + S98.substr(0, 77), S98.substr(77)}},
    {"last_line_without_end", "ATE0\r\nATZ", "config=ok", {"ATE0", "ATZ"}},
    // pauses shorter than the 18-tick gap keep each answer whole
    {"answer_with_pauses", "ATZ\r\nAT&F\r\n", "config=ok,config-pause-ms=700", {"ATZ", "AT&F"}},
};

class ConfigRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("orv_cfgrun_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void place(const std::optional<std::string>& file)
    {
        std::filesystem::remove(dir_ / "hvn.cfg");
        if (!file) return;
        std::ofstream f(dir_ / "hvn.cfg", std::ios::binary);
        f << *file;
    }
    std::filesystem::path dir_;
};

TEST_F(ConfigRun, LinesReachTheModemAndItsAnswersAreEchoed)
{
    for (const ConfigRow& row : CONFIG_ROWS) {
        SCOPED_TRACE(row.name);
        place(row.file);
        prottest::Download d = prottest::download({"/Q"}, row.modem, dir_.string());
        prottest::expect_put_back(d);
        if (!d.modem) continue;
        EXPECT_EQ(d.result.exit_code, 0);
        EXPECT_EQ(d.journal().config_lines, row.lines);

        // The stand-in echoes each character and answers every line.
        std::string expected;
        if (row.file) {
            expected = HEADER;
            for (const std::string& line : row.lines) expected += line + "\r" + "\r\nOK\r\n";
        }
        const std::string& out = d.result.out;
        size_t start = out.find("  Looking for modem...\n  Waiting for modem to reset...\n  Looking for modem...\n");
        ASSERT_EQ(start, 0u);
        const size_t prefix = std::string("  Looking for modem...\n  Waiting for modem to reset...\n  Looking for modem...\n").size();
        EXPECT_EQ(out.substr(prefix), expected + OK_MESSAGE);
    }
}

// A modem that hears its commands but never answers: every line still goes
// out, nothing is echoed, and each line costs only its 9-tick answer start.
TEST_F(ConfigRun, MuteModemCostsEachLineItsAnswerStart)
{
    const std::string lines[] = {"ATZ\r\n", "ATZ\r\nAT&F\r\nATH\r\nATE0\r\n"};
    uint64_t took[2] = {};
    for (int i = 0; i < 2; ++i) {
        place(lines[i]);
        prottest::Download d = prottest::download({"/Q"}, "config=mute", dir_.string());
        prottest::expect_put_back(d);
        ASSERT_TRUE(d.modem);
        EXPECT_EQ(d.result.exit_code, 0);
        EXPECT_EQ(d.journal().config_lines.size(), i == 0 ? 1u : 4u);
        EXPECT_TRUE(d.result.out.find(HEADER + OK_MESSAGE) != std::string::npos) << d.result.out;
        took[i] = d.result.virtual_ns;
    }
    // Three more lines: three more answer starts of 9 ticks (8 to 9 tick periods
    // each) plus the time their characters take on the line.
    const uint64_t tick_ns = 54925493;
    EXPECT_GE(took[1] - took[0], 3 * 8 * tick_ns);
    EXPECT_LE(took[1] - took[0], 3 * 9 * tick_ns + 10000000);
}

// A modem that holds the link with XOFF in the middle of a line longer than
// what the link lets wait: the runner gives up on that line once the overall
// countdown runs out, awaits no answer, and the run still ends as a good
// download.
TEST_F(ConfigRun, XoffThatHoldsTheLinkEndsTheRunnerNotTheRun)
{
    place(std::string("ATZ\r\nAT&F&C1&D2S0=0S7=60V1X4L2M1\r\nATH\r\n"));
    prottest::Download d = prottest::download({"/Q"}, "config=ok,xoff-config=forever@6", dir_.string());
    prottest::expect_put_back(d);
    ASSERT_TRUE(d.modem);
    EXPECT_EQ(d.result.exit_code, 0);
    EXPECT_EQ(d.journal().config_lines, std::vector<std::string>{"ATZ"});
    // The echoes of the held line are never read: no answer wait followed.
    EXPECT_TRUE(d.result.out.find(HEADER + "ATZ\r\r\nOK\r\n" + OK_MESSAGE) != std::string::npos) << d.result.out;
}

} // namespace
