// Whole gangs of the built-in modem stand-in in virtual time: every run is
// a real orv with its own report; only the modem is in the same process as
// its orv, and its time is the machine's.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

#include "gang/results.h"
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

    void run(const std::vector<std::string>& ports, const std::vector<std::string>& switches,
             const std::vector<std::string>& env = {"ORV_CLOCK=virtual"}) {
        std::vector<std::string> argv = {GANG, "--junit", dir / "gang.xml", "--json", dir / "gang.json"};
        argv.insert(argv.end(), ports.begin(), ports.end());
        argv.push_back("--");
        argv.insert(argv.end(), switches.begin(), switches.end());
        testproc::Process p;
        testproc::StartOptions o;
        o.out_path = dir / "gang.out";
        o.err_path = dir / "gang.err";
        o.dir = dir.path;
        ASSERT_TRUE(testproc::start(p, argv, env, o));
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

    json::Value results = read_json(g.dir / "gang.json");
    ASSERT_EQ(results.at("ports").size(), outcomes.size()) << slurp(g.dir / "gang.json");
    EXPECT_EQ(results.at("succeeded").get<double>(), 2);
    EXPECT_EQ(results.at("failed").get<double>(), 4);
    EXPECT_FALSE(results.at("ok").get<bool>());
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const json::Value& p = results.at("ports")[i];
        const Outcome& want = outcomes[i];
        EXPECT_EQ(p.at("port").get<std::string>(), want.port);
        EXPECT_EQ(p.at("exit").get<double>(), want.exit_code) << want.port;
        EXPECT_EQ(p.at("ok").get<bool>(), want.exit_code == 0) << want.port;
        // The sentence is orv's own, as a run of it alone on that port gives it.
        testproc::TempDir alone_dir("gang-alone");
        json::Value end = alone(want.port, {"/B=115200", "/P"}, {"ORV_CLOCK=virtual"}, alone_dir.path);
        ASSERT_TRUE(json::field(end, "sentence").is_string()) << want.port << ": orv's report has no end";
        EXPECT_EQ(p.at("sentence").get<std::string>(), end.at("sentence").get<std::string>()) << want.port;
        EXPECT_EQ(p.at("status").get<std::string>(), end.at("status").get<std::string>()) << want.port;
        EXPECT_EQ(end.at("exit").get<double>(), want.exit_code) << want.port;
        EXPECT_FALSE(p.at("sentence").get<std::string>().empty()) << want.port;
        EXPECT_GT(p.at("max_rss_kb").get<double>(), 0) << want.port;
    }

    // The summary: one row per port, each failure with its sentence.
    const std::string& out = g.out;
    EXPECT_NE(out.find("2 of 6 ports succeeded"), std::string::npos) << out;
    for (size_t i = 1; i <= 4; ++i) {
        const json::Value& p = results.at("ports")[i];
        std::string row = p.at("port").get<std::string>();
        EXPECT_NE(out.find(p.at("sentence").get<std::string>()), std::string::npos) << row << "\n" << out;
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
    // orv's output goes along, but not its word that a trace is kept in the
    // gang's scratch directory, which is gone when the gang ends.
    EXPECT_NE(xml.find("Handshake failed"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("/orv-gang-"), std::string::npos) << xml;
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
    json::Value results = read_json(g.dir / "gang.json");
    story("modem", {"handshake-loader at 57600 bit/s", "loader at 57600 bit/s", "reset-wait at 57600 bit/s",
                    "handshake-code at 57600 bit/s", "code at 57600 bit/s", "config at 57600 bit/s",
                    "ok: " + port_entry(results, "modem").at("sentence").get<std::string>()});
    story("modem:fail-code=25@150000",
          {"handshake-loader at 57600 bit/s", "loader at 57600 bit/s", "reset-wait at 57600 bit/s",
           "handshake-code at 57600 bit/s", "code at 57600 bit/s",
           "FAILED (exit 25): " + port_entry(results, "modem:fail-code=25@150000").at("sentence").get<std::string>()});
}

TEST(VirtualGang, EveryPortGoodIsExitZero) {
    GangRun g;
    g.run({"modem", "modem", "modem", "modem:xoff-code=300@1000"}, {});
    EXPECT_EQ(g.code, 0) << g.out << g.err;
    EXPECT_EQ(g.out.rfind("orv-gang: 4 ports on ORV_COM2\n", 0), 0u) << g.out;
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

// The run ends before any line event: the reason is orv's own message
// (a line it refused when it opened it, no UART at all), with its exit
// code, not what an empty trace says.
TEST(VirtualGang, ARunEndedBeforeAnyLineEventGivesOrvsOwnWords) {
    struct Case {
        std::string port, clock;
        int exit_code;
    };
    // Nothing listens on port 1 here: orv is refused at its first connect.
    for (const Case& c : {Case{"none", "virtual", 15}, Case{"tcp:127.0.0.1:1", "real", 78}}) {
        GangRun g;
        g.run({c.port}, {"/B=115200"}, {"ORV_CLOCK=" + c.clock});
        EXPECT_EQ(g.code, 1) << g.out << g.err;
        EXPECT_EQ(g.out.rfind("orv-gang: 1 port on ORV_COM2\n", 0), 0u) << g.out;
        testproc::TempDir alone_dir("gang-alone");
        json::Value end = alone(c.port, {"/B=115200", "/P"}, {"ORV_CLOCK=" + c.clock}, alone_dir.path);
        ASSERT_TRUE(json::field(end, "status").is_string()) << c.port;
        json::Value results = read_json(g.dir / "gang.json");
        const json::Value& p = port_entry(results, c.port);
        EXPECT_EQ(p.at("exit").get<double>(), c.exit_code) << c.port;
        EXPECT_EQ(p.at("sentence").get<std::string>(), end.at("status").get<std::string>()) << c.port;
        EXPECT_EQ(p.at("sentence").get<std::string>().find("no line events"), std::string::npos) << c.port;
        EXPECT_NE(g.out.find(end.at("status").get<std::string>()), std::string::npos) << g.out;
    }
}

// A modem that answered no configuration line, or held one back: the run
// is ok and the gang's exit code stays 0, but the summary, the JSON and
// JUnit (beside the case, not as a failure) carry orv's sentence.
TEST(VirtualGang, AConfigurationLineNotTakenIsSaidBesideAnOkResult) {
    GangRun g;
    std::ofstream(g.dir / "hvn.cfg") << "ATZ\r\nAT&W\r\n";
    const std::vector<std::string> ports = {"modem:config=mute", "modem:xoff-config=forever@1", "modem"};
    g.run(ports, {"/B=115200"});
    EXPECT_EQ(g.code, 0) << g.out << g.err;
    json::Value results = read_json(g.dir / "gang.json");
    std::string xml = slurp(g.dir / "gang.xml");
    EXPECT_NE(xml.find("<testsuites tests=\"3\" failures=\"0\""), std::string::npos) << xml;
    for (size_t i = 0; i < ports.size(); ++i) {
        const json::Value& p = results.at("ports")[i];
        EXPECT_TRUE(p.at("ok").get<bool>()) << ports[i];
        bool noted = i < 2;
        EXPECT_EQ(p.at("noted").get<bool>(), noted) << ports[i] << ": " << p.at("sentence").get<std::string>();
        const std::string& sentence = p.at("sentence").get<std::string>();
        ASSERT_FALSE(sentence.empty());
        EXPECT_EQ(g.out.find("ok          0") != std::string::npos, true) << g.out;
        // In the summary: the sentence on the port's row, or not at all.
        size_t row = g.out.rfind("\n" + ports[i] + " ");
        ASSERT_NE(row, std::string::npos) << g.out;
        std::string line = g.out.substr(row + 1, g.out.find('\n', row + 1) - row - 1);
        EXPECT_EQ(line.find(sentence) != std::string::npos, noted) << line;
        EXPECT_EQ(xml.find("<system-out>" + gang::xml_text(sentence)) != std::string::npos, noted) << ports[i];
    }
}

// The JSON file: each run's place, times, version, images, the modem's
// identity as its handshake gave it; valid against the project's schema
// and strict UTF-8 however the ports are named (a label of raw bytes and
// control characters here).
TEST(VirtualGang, TheJsonHoldsEachRunsFactsAndKeepsToItsSchema) {
    GangRun g;
    const std::string list = g.dir / "ports.txt";
    std::ofstream(list) << "slot-\xFF\xFE\x1b[2J modem\nmodem:country=7\n";
    std::vector<std::string> argv = {GANG, "--ports", list, "--json", g.dir / "gang.json", "--junit",
                                     g.dir / "gang.xml", "modem", "--", "/B=115200"};
    testproc::Process p;
    testproc::StartOptions o;
    o.out_path = g.dir / "gang.out";
    o.err_path = g.dir / "gang.err";
    o.dir = g.dir.path;
    ASSERT_TRUE(testproc::start(p, argv, {"ORV_CLOCK=virtual"}, o));
    ASSERT_TRUE(p.wait(120000));
    EXPECT_EQ(p.code(), 1) << slurp(o.out_path) << slurp(o.err_path);
    std::string out = slurp(o.out_path);
    for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 || c == '\n') << "byte " << (int)c << " raw in the output";
    EXPECT_NE(out.find("slot-\\xFF\\xFE\\x1B[2J"), std::string::npos) << out;

    // The schema, by a validator of its own, reading the file strictly.
    testproc::Process check;
    testproc::StartOptions co;
    co.out_path = g.dir / "check.out";
    co.err_path = g.dir / "check.err";
    ASSERT_TRUE(testproc::start(check, {"/usr/bin/env", "python3", CHECK_SCHEMA_SCRIPT, RESULTS_SCHEMA, g.dir / "gang.json"}, {}, co));
    ASSERT_TRUE(check.wait(60000));
    EXPECT_EQ(check.code(), 0) << slurp(co.out_path) << slurp(co.err_path);

    json::Value results = read_json(g.dir / "gang.json");
    ASSERT_EQ(results.at("ports").size(), 3u);
    // The CRC the downloader checks the code with, worked out here bit by bit.
    auto crc_of = [](const std::string& bytes) {
        unsigned crc = 0xFFFF;
        for (unsigned char b : bytes) {
            crc ^= b;
            for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0x8408 : crc >> 1;
        }
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", crc);
        return std::string(text);
    };
    const std::string loader = slurp(LOADER_IMAGE), code = slurp(CODE_IMAGE);
    // Each run's version is that of the orv that ran it.
    testproc::Process orv_version;
    testproc::StartOptions ovo;
    ovo.out_path = g.dir / "orv-version.out";
    ASSERT_TRUE(testproc::start(orv_version, {ORV, "--version"}, {}, ovo));
    ASSERT_TRUE(orv_version.wait(10000));
    std::string orv_said = slurp(ovo.out_path);
    ASSERT_EQ(orv_said.rfind("orv ", 0), 0u) << orv_said;
    orv_said = orv_said.substr(4, orv_said.find('\n') - 4);
    const std::vector<std::pair<std::string, int>> expected = {{"modem", 0}, {"modem", 0}, {"modem:country=7", 7}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const json::Value& r = results.at("ports")[i];
        EXPECT_EQ(r.at("place").get<double>(), (double)(i + 1));
        EXPECT_EQ(r.at("port").get<std::string>(), expected[i].first);
        EXPECT_EQ(r.at("modem").at("country").get<double>(), expected[i].second) << r.at("port").get<std::string>();
        EXPECT_TRUE(r.at("modem").at("platform").is_number()) << r.at("port").get<std::string>();
        EXPECT_EQ(r.at("images").at("loader").at("bytes").get<double>(), (double)loader.size());
        EXPECT_EQ(r.at("images").at("code").at("bytes").get<double>(), (double)code.size());
        EXPECT_EQ(r.at("images").at("loader").at("crc").get<std::string>(), crc_of(loader));
        EXPECT_EQ(r.at("images").at("code").at("crc").get<std::string>(), crc_of(code));
        EXPECT_EQ(r.at("version").get<std::string>(), orv_said);
        EXPECT_LE(r.at("started").get<std::string>(), r.at("ended").get<std::string>());
    }
    // The ports named come first, then the file's. The label's raw bytes
    // are escaped as the run report escapes bytes, as code points.
    EXPECT_EQ(results.at("ports")[0].at("label").get<std::string>(), "");
    EXPECT_NE(slurp(g.dir / "gang.json").find("\"label\":\"slot-\\u00ff\\u00fe\\u001b[2J\""), std::string::npos);
    // The version is the programs' own.
    testproc::Process v;
    testproc::StartOptions vo;
    vo.out_path = g.dir / "version.out";
    ASSERT_TRUE(testproc::start(v, {GANG, "--version"}, {}, vo));
    ASSERT_TRUE(v.wait(10000));
    EXPECT_EQ(slurp(vo.out_path), "orv-gang " + results.at("version").get<std::string>() + "\n");
    // JUnit: the label is the case's name, after its place.
    std::string xml = slurp(g.dir / "gang.xml");
    EXPECT_NE(xml.find("name=\"2: slot-??[2J\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"1: modem\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<property name=\"modem_country\" value=\"7\"/>"), std::string::npos) << xml;
}

} // namespace
