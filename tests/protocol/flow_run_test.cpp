// Whole downloads in which the modem pauses the PC with XOFF where nothing
// more is queued to restart the transmitter: near the end of each stream,
// inside the configuration runner, and with small modem receive buffers at
// the top bit rate. Each run must end as a good download with every byte
// delivered once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "protocol/images.h"
#include "tests/protocol/download_run.h"
#include "tests/protocol/put_back.h"

namespace {

using prottest::OK_MESSAGE;
const std::string& HEADER = prottest::CONFIG_HEADER;

struct FlowRow {
    std::string name;
    std::string modem;
    std::vector<std::string> args;
    std::optional<std::string> config; // hvn.cfg, if any
    std::vector<std::string> lines;    // as the modem must receive them
};

uint32_t loader_length() { return image_store.loader.length; }

uint32_t code_length() {
    uint32_t n = 0;
    for (uint16_t c = 0; c < image_store.modem_code_chunks; c++) n += image_store.modem_code[c].length;
    return n;
}

const std::string CONFIG = "ATZ\nAT&F&C1&D2S0=0\nATH\n";
const std::vector<std::string> CONFIG_LINES = {"ATZ", "AT&F&C1&D2S0=0", "ATH"};
constexpr uint32_t CONFIG_CHARACTERS = 23; // with their carriage returns

std::vector<FlowRow> flow_rows() {
    std::vector<FlowRow> rows;
    // An XOFF at each of the last ten bytes of each stream, an XON 300 ms later.
    for (uint32_t back = 1; back <= 10; back++) {
        rows.push_back({.name = "loader_last_" + std::to_string(back),
                        .modem = "xoff-loader=300@" + std::to_string(loader_length() - back),
                        .args = {"/Q"},
                        .config = std::nullopt,
                        .lines = {}});
        rows.push_back({.name = "code_last_" + std::to_string(back),
                        .modem = "xoff-code=300@" + std::to_string(code_length() - back),
                        .args = {"/Q"},
                        .config = std::nullopt,
                        .lines = {}});
        rows.push_back({.name = "config_last_" + std::to_string(back),
                        .modem = "config=ok,xoff-config=300@" + std::to_string(CONFIG_CHARACTERS - back),
                        .args = {"/Q"},
                        .config = CONFIG,
                        .lines = CONFIG_LINES});
    }
    // A long line held early for three seconds.
    rows.push_back({.name = "config_long_line_held",
                    .modem = "xoff-config=3000@2",
                    .args = {"/Q"},
                    .config = "AT0123456789ABCDEFGHIJKLMNOP\nATE1\n",
                    .lines = {"AT0123456789ABCDEFGHIJKLMNOP", "ATE1"}});
    // Modems with small receive buffers pace the PC with many pauses.
    rows.push_back({.name = "buffer_32",
                    .modem = "buffer=32,highwater=20,lowwater=5",
                    .args = {"/Q", "/B=115200"},
                    .config = CONFIG,
                    .lines = CONFIG_LINES});
    rows.push_back({.name = "buffer_64",
                    .modem = "buffer=64,highwater=40,lowwater=10",
                    .args = {"/Q", "/B=115200"},
                    .config = CONFIG,
                    .lines = CONFIG_LINES});
    rows.push_back({.name = "buffer_256",
                    .modem = "buffer=256",
                    .args = {"/Q", "/B=115200"},
                    .config = CONFIG,
                    .lines = CONFIG_LINES});
    return rows;
}

void PrintTo(const FlowRow& row, std::ostream* os) { *os << row.name; }

class FlowRun : public ::testing::TestWithParam<FlowRow> {};

TEST_P(FlowRun, EndsAsAGoodDownloadWithEveryByteDeliveredOnce) {
    const FlowRow& row = GetParam();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orv_flow_" + std::to_string(getpid()) + "_" + row.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (row.config) std::ofstream(dir / "hvn.cfg", std::ios::binary) << *row.config;

    prottest::Download d = prottest::download(row.args, row.modem, dir.string());
    std::filesystem::remove_all(dir);
    prottest::expect_put_back(d);
    ASSERT_TRUE(d.modem) << d.modem_error;
    const modem::Journal& j = d.journal();
    EXPECT_EQ(d.result.exit_code, 0);
    EXPECT_GE(j.xoffs, 1u) << "the modem paused the PC";
    EXPECT_GE(j.xons, 1u);

    const prottest::DecodedImage loader = prottest::decoded_loader();
    const prottest::DecodedImage code = prottest::decode_image(image_store.modem_code, image_store.modem_code_chunks);
    EXPECT_EQ(j.bad_checksums, 0u);
    EXPECT_EQ(j.overflows, 0u);
    EXPECT_EQ(j.records[0], loader.records);
    EXPECT_EQ(j.data_bytes[0], loader.data_bytes);
    EXPECT_EQ(j.records[1], code.records);
    EXPECT_EQ(j.data_bytes[1], code.data_bytes);
    ASSERT_TRUE(j.has_flash[0] && j.has_flash[1]);
    EXPECT_TRUE(j.flash_after[0] == loader.flash) << "flash differs from the loader";
    EXPECT_TRUE(j.flash_after[1] == code.flash) << "flash differs from the modem code";

    EXPECT_EQ(j.config_lines, row.lines);
    const std::string& out = d.result.out;
    EXPECT_EQ(out.find("stopped"), std::string::npos) << out;
    EXPECT_TRUE(out.size() >= OK_MESSAGE.size() &&
                out.compare(out.size() - OK_MESSAGE.size(), OK_MESSAGE.size(), OK_MESSAGE) == 0)
        << out;
    if (row.config) {
        std::string answers;
        for (const std::string& line : row.lines) answers += line + "\r\r\nOK\r\n";
        EXPECT_NE(out.find(HEADER + answers + OK_MESSAGE), std::string::npos) << out;
    }
}

// A modem that ends a stream holding the PC and restarts without an XON has
// forgotten the pause; the next handshake and the configuration file are not
// held back by it.
TEST(FlowRun, APauseForgottenInARestartHoldsNothingBack) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orv_flow_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "hvn.cfg", std::ios::binary) << CONFIG;
    struct Row {
        std::string modem;
        const char* restart; // the modem's event as its verdict sends it into a restart
    } rows[] = {{"xoff-loader=forever@" + std::to_string(loader_length() - 1), "restarting into the loader"},
                {"xoff-code=forever@" + std::to_string(code_length() - 1), "restarting into the new code"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.modem);
        prottest::Download d = prottest::download({"/Q"}, "xon-at-end=no," + row.modem, dir.string());
        prottest::expect_put_back(d);
        ASSERT_TRUE(d.modem) << d.modem_error;
        EXPECT_EQ(d.result.exit_code, 0);
        uint64_t restart = 0;
        for (const modem::ModemEvent& e : d.journal().events) {
            if (e.text.find(row.restart) != std::string::npos) restart = e.t_ns;
        }
        ASSERT_NE(restart, 0u);
        uint8_t last_flow = 0;
        for (const modem::SentChar& c : d.journal().sent) {
            if (c.start_ns < restart && (c.byte == 0x11 || c.byte == 0x13)) last_flow = c.byte;
        }
        EXPECT_EQ(last_flow, 0x13) << "the modem restarted holding the PC";
        ASSERT_EQ(d.journal().passes.size(), 2u);
        EXPECT_TRUE(d.journal().passes[1].accepted);
        EXPECT_EQ(d.journal().config_lines, CONFIG_LINES);
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Pauses, FlowRun, ::testing::ValuesIn(flow_rows()),
                         [](const ::testing::TestParamInfo<FlowRow>& row_info) { return row_info.param.name; });

} // namespace
