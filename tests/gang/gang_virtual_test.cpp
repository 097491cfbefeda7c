// Whole gangs of the built-in modem stand-in in virtual time: every run is
// a real orv with its own report; only the modem is in the same process as
// its orv, and its time is the machine's.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

#include "tests/gang/gang_support.h"

namespace {

using namespace gangtest;

struct Outcome {
    std::string port;
    int exit_code;
};

struct GangRun {
    testproc::TempDir dir{"gang-virtual"};
    int code = -1;
    std::string out, err;

    void run(const std::vector<std::string>& ports, const std::vector<std::string>& switches) {
        std::vector<std::string> argv = {GANG, "--junit", dir / "gang.xml", "--json", dir / "gang.json"};
        argv.insert(argv.end(), ports.begin(), ports.end());
        argv.push_back("--");
        argv.insert(argv.end(), switches.begin(), switches.end());
        testproc::Process p;
        testproc::StartOptions o;
        o.out_path = dir / "gang.out";
        o.err_path = dir / "gang.err";
        o.dir = dir.path;
        ASSERT_TRUE(testproc::start(p, argv, {"ORV_CLOCK=virtual"}, o));
        ASSERT_TRUE(p.wait(120000)) << "the gang did not end";
        code = p.code();
        out = slurp(o.out_path);
        err = slurp(o.err_path);
    }
};

// Good stand-ins and faulty ones side by side: each row ends as that port's
// orv ends it alone, with orv's own sentence; the gang's exit code is 1.
TEST(VirtualGang, EachPortEndsAsItsOrvEndsItAloneWithItsSentence) {
    const std::vector<Outcome> outcomes = {
        {"modem", 0},
        {"modem:silent", 15},
        {"modem:fail-code=25@150000", 25},
        {"modem:xoff-code=forever@100000", 13},
        {"modem:country=7", 18},
        {"modem", 0}, // a stand-in of its own, not the first one twice
    };
    std::vector<std::string> ports;
    for (const Outcome& o : outcomes) ports.push_back(o.port);
    GangRun g;
    g.run(ports, {"/B=115200"});
    EXPECT_EQ(g.code, 1) << g.out << g.err;
    EXPECT_EQ(g.err, "");

    gang::Json results = read_json(g.dir / "gang.json");
    ASSERT_EQ(results["ports"].items.size(), outcomes.size()) << slurp(g.dir / "gang.json");
    EXPECT_EQ(results["succeeded"].number, 2);
    EXPECT_EQ(results["failed"].number, 4);
    EXPECT_FALSE(results["ok"].boolean);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const gang::Json& p = results["ports"].items[i];
        const Outcome& want = outcomes[i];
        EXPECT_EQ(p["port"].text, want.port);
        EXPECT_EQ(p["exit"].number, want.exit_code) << want.port;
        EXPECT_EQ(p["ok"].boolean, want.exit_code == 0) << want.port;
        // The sentence is orv's own, as a run of it alone on that port gives it.
        testproc::TempDir alone_dir("gang-alone");
        gang::Json end = alone(want.port, {"/B=115200", "/P"}, {"ORV_CLOCK=virtual"}, alone_dir.path);
        ASSERT_TRUE(end["sentence"].is_string()) << want.port << ": orv's report has no end";
        EXPECT_EQ(p["sentence"].text, end["sentence"].text) << want.port;
        EXPECT_EQ(p["status"].text, end["status"].text) << want.port;
        EXPECT_EQ(end["exit"].number, want.exit_code) << want.port;
        EXPECT_FALSE(p["sentence"].text.empty()) << want.port;
        EXPECT_GT(p["max_rss_kb"].number, 0) << want.port;
    }

    // The summary: one row per port, each failure with its sentence.
    const std::string& out = g.out;
    EXPECT_NE(out.find("2 of 6 ports succeeded"), std::string::npos) << out;
    for (size_t i = 1; i <= 4; ++i) {
        const gang::Json& p = results["ports"].items[i];
        std::string row = p["port"].text;
        EXPECT_NE(out.find(p["sentence"].text), std::string::npos) << row << "\n" << out;
    }

    // JUnit: a test case per port, a failure for each that failed, with its sentence.
    std::string xml = slurp(g.dir / "gang.xml");
    EXPECT_NE(xml.find("<testsuites tests=\"6\" failures=\"4\""), std::string::npos) << xml;
    size_t cases = 0, failures = 0;
    for (size_t at = xml.find("<testcase "); at != std::string::npos; at = xml.find("<testcase ", at + 1)) ++cases;
    for (size_t at = xml.find("<failure "); at != std::string::npos; at = xml.find("<failure ", at + 1)) ++failures;
    EXPECT_EQ(cases, 6u);
    EXPECT_EQ(failures, 4u);
    EXPECT_NE(xml.find("type=\"exit 25\""), std::string::npos) << xml;
}

// Off a terminal: a plain line per phase change and per result, in the order
// of each run, however quickly the phases pass (here in virtual time);
// no carriage return, no escape sequence, nothing redrawn. The runs share
// the gang's directory and its configuration file.
TEST(VirtualGang, OffATerminalEachPhaseChangeAndResultIsOnePlainLine) {
    GangRun g;
    std::ofstream(g.dir / "hvn.cfg") << "ATZ\r\n";
    g.run({"modem", "modem:fail-code=25@150000"}, {"/B=57600", "/Q"});
    EXPECT_EQ(g.code, 1) << g.out << g.err;
    for (char c : g.out) {
        EXPECT_NE(c, '\r') << "a carriage return: a redraw off a terminal";
        EXPECT_NE(c, '\x1b') << "an escape sequence off a terminal";
    }
    std::vector<std::string> lines = lines_of(g.out);
    auto story = [&](const std::string& port, const std::vector<std::string>& expected) {
        std::vector<std::string> got;
        for (const std::string& l : lines) {
            std::string key = "  " + port + "  ";
            size_t at = l.find(key);
            if (at == std::string::npos || l.rfind("  ", at) != at) continue;
            got.push_back(l.substr(at + key.size()));
        }
        EXPECT_EQ(got, expected) << port << "\n" << g.out;
    };
    gang::Json results = read_json(g.dir / "gang.json");
    story("modem", {"handshake-loader at 57600 bit/s", "loader at 57600 bit/s", "reset-wait at 57600 bit/s",
                    "handshake-code at 57600 bit/s", "code at 57600 bit/s", "config at 57600 bit/s",
                    "ok: " + port_entry(results, "modem")["sentence"].text});
    story("modem:fail-code=25@150000",
          {"handshake-loader at 57600 bit/s", "loader at 57600 bit/s", "reset-wait at 57600 bit/s",
           "handshake-code at 57600 bit/s", "code at 57600 bit/s",
           "FAILED (exit 25): " + port_entry(results, "modem:fail-code=25@150000")["sentence"].text});
}

TEST(VirtualGang, EveryPortGoodIsExitZero) {
    GangRun g;
    g.run({"modem", "modem", "modem", "modem:xoff-code=300@1000"}, {});
    EXPECT_EQ(g.code, 0) << g.out << g.err;
    EXPECT_NE(g.out.find("4 of 4 ports succeeded"), std::string::npos) << g.out;
    std::string xml = slurp(g.dir / "gang.xml");
    EXPECT_NE(xml.find("<testsuites tests=\"4\" failures=\"0\""), std::string::npos) << xml;
}

// The switches reach every run, /Q among them (a quiet run writes no
// progress bar), and /C puts every port on the COM port it names.
TEST(VirtualGang, TheSwitchesAndTheirComPortReachEveryRun) {
    GangRun g;
    g.run({"modem", "modem"}, {"/C=1", "/B=38400"});
    EXPECT_EQ(g.code, 0) << g.out << g.err;
    EXPECT_NE(g.out.find("on ORV_COM1"), std::string::npos) << g.out;
    EXPECT_NE(g.out.find("code at 38400 bit/s"), std::string::npos) << g.out;
}

// An operator's own ORV_COM2 and ORV_TRACE are not handed to every run.
TEST(VirtualGang, EachRunsOwnSettingsComeFromTheGangNotTheEnvironment) {
    testproc::TempDir dir("gang-virtual");
    testproc::Process p;
    testproc::StartOptions o;
    o.out_path = dir / "out";
    o.err_path = dir / "err";
    ASSERT_TRUE(testproc::start(p, {GANG, "modem"},
                                {"ORV_CLOCK=virtual", "ORV_COM2=/dev/nonexistent", "ORV_TRACE=" + dir / "trace",
                                 "ORV_REPORT=" + dir / "report"},
                                o));
    ASSERT_TRUE(p.wait(60000));
    EXPECT_EQ(p.code(), 0) << slurp(o.out_path) << slurp(o.err_path);
    EXPECT_EQ(access((dir / "trace").c_str(), F_OK), -1) << "the operator's trace was written by a run";
    EXPECT_EQ(access((dir / "report").c_str(), F_OK), -1) << "the operator's report was written by a run";
}

} // namespace
