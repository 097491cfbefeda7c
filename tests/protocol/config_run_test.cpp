// The configuration file after whole downloads: what the restarted modem
// receives, what of its answers is echoed, and that nothing the runner
// meets changes the run's outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/protocol/download_run.h"
#include "tests/protocol/put_back.h"

namespace {

const std::string& HEADER = prottest::CONFIG_HEADER;
using prottest::OK_MESSAGE;
using prottest::TICK_NS;

struct ConfigRow {
    const char* name;
    std::optional<std::string> file; // none: no hvn.cfg at all
    const char* modem;
    std::vector<std::string> lines; // as the modem received them, without their CR
};

const std::string S98(98, 'S');

const ConfigRow CONFIG_ROWS[] = {
    {"no_file", std::nullopt, "config=ok", {}},
    {"empty_file", "", "config=ok", {}},
    {"crlf_line_ends", "ATZ\r\nAT&F\r\n", "config=ok", {"ATZ", "AT&F"}},
    {"lf_line_ends", "ATZ\nAT&F\n", "config=ok", {"ATZ", "AT&F"}},
    {"ctrl_z_first",
     "\x1A"
     "ATZ\r\n",
     "config=ok",
     {}},
    {"ctrl_z_in_the_middle",
     "ATZ\r\n\x1A"
     "ATH\r\n",
     "config=ok",
     {"ATZ"}},
    {"lone_line_end", "\r\n", "config=ok", {""}},
    {"line_of_100", "AT" + S98 + "\r\n", "config=ok", {"AT" + S98.substr(0, 77), S98.substr(77)}},
    {"last_line_without_end", "ATE0\r\nATZ", "config=ok", {"ATE0", "ATZ"}},
    // a NUL is a character of its line, also as its first
    {"nul_in_a_line", std::string("AT\0Z\r\nATH\r\n", 11), "config=ok", {std::string("AT\0Z", 4), "ATH"}},
    {"nul_first", std::string("\0ATZ\r\n", 6), "config=ok", {std::string("\0ATZ", 4)}},
    // pauses shorter than the 18-tick gap keep each answer whole
    {"answer_with_pauses", "ATZ\r\nAT&F\r\n", "config=ok,config-pause-ms=700", {"ATZ", "AT&F"}},
};

class ConfigRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("orv_cfgrun_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void place(const std::optional<std::string>& file) {
        std::filesystem::remove(dir_ / "hvn.cfg");
        if (!file) return;
        std::ofstream f(dir_ / "hvn.cfg", std::ios::binary);
        f << *file;
    }
    std::filesystem::path dir_;
};

TEST_F(ConfigRun, LinesReachTheModemAndItsAnswersAreEchoed) {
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
        const size_t prefix =
            std::string("  Looking for modem...\n  Waiting for modem to reset...\n  Looking for modem...\n").size();
        EXPECT_EQ(out.substr(prefix), expected + OK_MESSAGE);
    }
}

// A modem that hears its commands but never answers: every line still goes
// out, nothing is echoed, and each line costs only its 9-tick answer start.
TEST_F(ConfigRun, MuteModemCostsEachLineItsAnswerStart) {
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
    EXPECT_GE(took[1] - took[0], 3 * 8 * TICK_NS);
    EXPECT_LE(took[1] - took[0], 3 * 9 * TICK_NS + 10000000);
}

std::string stopped_at(int line) {
    return "  Configuration stopped at line " + std::to_string(line) + " of hvn.cfg: the modem did not take it\n";
}

// A modem that stops taking the file: it holds the link with XOFF in the
// middle of a line longer than what the link lets wait, or it echoes a
// 0x13 of the file, which pauses the link for good and holds the next line
// back. The runner gives up on that line once the overall countdown runs
// out, says so in every mode, and the run still ends as a good download.
TEST_F(ConfigRun, ModemThatStopsTakingTheFileEndsTheRunnerNotTheRun) {
    struct Row {
        const char* name;
        std::string file;
        const char* modem;
        std::vector<std::string> lines;
        std::string tail; // the end of standard output
    } rows[] = {
        {.name = "xoff_holds_a_long_line",
         .file = "ATZ\r\nAT&F&C1&D2S0=0S7=60V1X4L2M1\r\nATH\r\n",
         .modem = "config=ok,xoff-config=forever@6",
         .lines = {"ATZ"},
         .tail = HEADER + "ATZ\r\r\nOK\r\n" + stopped_at(2) + OK_MESSAGE},
        {.name = "echoed_xoff_holds_the_next_line",
         .file = "ATZ\nAT\x13X\nATH\n",
         .modem = "config=ok",
         .lines = {"ATZ", "AT\x13X"},
         .tail = "ATX\r\r\nOK\r\n" + stopped_at(3) + OK_MESSAGE},
    };
    for (const Row& row : rows) {
        for (const char* mode : {"/Q", "/P"}) {
            SCOPED_TRACE(std::string(row.name) + " " + mode);
            place(row.file);
            prottest::Download d = prottest::download({mode}, row.modem, dir_.string());
            prottest::expect_put_back(d);
            ASSERT_TRUE(d.modem);
            EXPECT_EQ(d.result.exit_code, 0);
            EXPECT_EQ(d.journal().config_lines, row.lines);
            const std::string& out = d.result.out;
            EXPECT_TRUE(out.size() >= row.tail.size() &&
                        out.compare(out.size() - row.tail.size(), row.tail.size(), row.tail) == 0)
                << out.substr(out.size() > 400 ? out.size() - 400 : 0);
        }
    }
}

// A modem that talks without end after the download, a character every
// half second or back to back: each line's answer ends at its limit and
// the run ends as a good download, every line sent.
TEST_F(ConfigRun, ChatteringModemCannotHoldTheRunnerUp) {
    for (const char* modem : {"config=ok,chatter-ms=500", "config=ok,chatter-ms=0"}) {
        SCOPED_TRACE(modem);
        place(std::string("ATZ\r\nATH\r\n"));
        prottest::Download d = prottest::download({"/Q"}, modem, dir_.string());
        prottest::expect_put_back(d);
        ASSERT_TRUE(d.modem);
        EXPECT_FALSE(d.result.timed_out);
        EXPECT_EQ(d.result.exit_code, 0);
        EXPECT_EQ(d.journal().config_lines, (std::vector<std::string>{"ATZ", "ATH"}));
        const std::string& out = d.result.out;
        EXPECT_NE(out.find("RING\r\nRING\r\n"), std::string::npos);
        EXPECT_EQ(out.find("stopped"), std::string::npos);
        EXPECT_EQ(out.substr(out.size() - OK_MESSAGE.size()), OK_MESSAGE);
        // From the first line's carriage return to the second line: its answer limit.
        uint64_t command_mode = 0;
        for (const modem::ModemEvent& e : d.journal().events) {
            if (e.text.find("command mode") != std::string::npos) command_mode = e.t_ns;
        }
        std::vector<uint64_t> at; // the first line's carriage return, the second line's first character
        for (const modem::HeardChar& c : d.journal().heard) {
            if (c.t_ns > command_mode && (at.empty() ? c.byte == '\r' : at.size() == 1 && c.byte == 'A'))
                at.push_back(c.t_ns);
        }
        ASSERT_GE(at.size(), 2u);
        EXPECT_GE(at[1] - at[0], 179 * TICK_NS);
        EXPECT_LE(at[1] - at[0], 181 * TICK_NS);
    }
}

// Only a file is a configuration file: a directory or a pipe of that name
// is no file, prints and sends nothing, and holds nothing up.
TEST_F(ConfigRun, AnythingButAFileIsNoFile) {
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "directory");
        std::filesystem::remove_all(dir_ / "hvn.cfg");
        int writer = -1;
        if (fifo) {
            ASSERT_EQ(mkfifo((dir_ / "hvn.cfg").c_str(), 0600), 0);
            writer = open((dir_ / "hvn.cfg").c_str(), O_RDWR);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, "ATZ\r\n", 5), 5);
        } else {
            std::filesystem::create_directory(dir_ / "hvn.cfg");
        }
        alarm(120); // a runner that blocks ends the test binary instead of hanging it
        prottest::Download d = prottest::download({"/Q"}, "config=ok", dir_.string());
        alarm(0);
        if (writer >= 0) close(writer);
        std::filesystem::remove_all(dir_ / "hvn.cfg");
        ASSERT_TRUE(d.modem);
        EXPECT_EQ(d.result.exit_code, 0);
        EXPECT_TRUE(d.journal().config_lines.empty());
        EXPECT_EQ(d.result.out.find("WAITING FOR MODEM"), std::string::npos);
    }
}

} // namespace
