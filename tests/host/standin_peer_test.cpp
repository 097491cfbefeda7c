// The stand-in on a simulated PC line under the whole program: the line
// peer's sampling, timing and delivery, seen through the program's outcome
// and the stand-in's record of the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/lines/standin_peer.h"
#include "tests/modem/scripted_pc.h"
#include "tests/support/run_orv.h"

namespace {

struct Case {
    std::vector<std::string> args;
    std::string wiring;
    int exit_code;
    uint32_t operator_rate;
};

TEST(StandinPeer, WholeRunsAgainstTheStandIn) {
    std::string templ = (std::filesystem::temp_directory_path() / "orv_standin_peer_XXXXXX").string();
    // mkdtemp writes the final name over the X's in templ itself, so dir may be taken from it only
    // after this call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const std::filesystem::path dir = templ;
    // Two lines with different outcomes: ATZ is a modem command, while hello is none and must draw
    // ERROR. The run finds the file through s.cwd.
    std::ofstream(dir / "hvn.cfg", std::ios::binary) << "ATZ\r\nhello\r\n";
    const modemtest::Decoded code = modemtest::decode_records(modemtest::modem_code_file());
    ASSERT_TRUE(code.ok);

    // In the fail-code and verdict-code rows the modem's code becomes the exit code: 0xC8 comes
    // back as 200.
    const Case cases[] = {
        {{"/P", "/Q"}, "modem", 0, 57600},
        {{"/P", "/Q", "/B=115200"}, "modem", 0, 115200},
        {{"/P", "/Q", "/B=9600"}, "modem:restart-ms=900/3000", 0, 9600},
        {{"/P", "/Q"}, "modem:fail-code=25@5000", 25, 57600},
        {{"/P", "/Q"}, "modem:ready=none", 15, 57600},
        {{"/P", "/Q"}, "modem:platform=0x8D", 16, 57600},
        {{"/P", "/Q"}, "modem:verdict-code=0xC8", 200, 57600},
        {{"/P", "/Q"}, "modem:restart-ms=2000/100", 15, 57600}, // still restarting at the code pass
        {{"/P", "/Q"}, "modem:xoff-code=5000@1000", 0, 57600},  // a pause only slows the stream
        {{"/P", "/Q"}, "modem:xoff-code=forever@1000", 13, 57600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wiring + " " + c.args.back());
        orvtest::RunSetup s;
        s.args = c.args;
        s.com = {{2, c.wiring}};
        s.cwd = dir.string();
        orvtest::RunResult r = orvtest::run_orv(s);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        std::shared_ptr<const modem::Standin> m = r.standins[2];
        ASSERT_TRUE(m);
        const modem::Journal& j = m->journal();
        // Checked for failing runs too: the rate must be recorded even when the download goes
        // wrong.
        EXPECT_EQ(j.operator_rate, c.operator_rate);
        // Only a successful run has to leave the complete modem code in flash and get both
        // configuration lines across.
        if (c.exit_code == 0) {
            ASSERT_TRUE(j.has_flash[1]);
            EXPECT_TRUE(j.flash_after[1] == code.memory) << "modem code in flash differs from the file's records";
            EXPECT_EQ(j.overflows, 0u);
            EXPECT_EQ(j.bad_checksums, 0u);
            ASSERT_EQ(j.config_lines.size(), 2u);
            EXPECT_EQ(j.config_lines[0], "ATZ");
            EXPECT_NE(r.out.find("hello\r\r\nERROR\r\n"), std::string::npos) << r.out;
            for (const modem::HeardChar& h : j.heard) EXPECT_FALSE(h.garbled) << "at " << h.t_ns;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(StandinPeer, MalformedOptionsRefuseTheWiring) {
    std::string error;
    // The factory takes the options alone; the modem: prefix belongs to the wiring string used
    // below, where the same kind of refusal must surface as the run's error.
    EXPECT_EQ(host::make_standin_peer("echo=maybe", error), nullptr);
    EXPECT_NE(error.find("echo=maybe"), std::string::npos) << error;
    orvtest::RunSetup s;
    s.args = {"/P", "/Q"};
    s.com = {{2, "modem:bogus=1"}};
    orvtest::RunResult r = orvtest::run_orv(s);
    EXPECT_NE(r.error.find("bogus"), std::string::npos) << r.error;
}

} // namespace
