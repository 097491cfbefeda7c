// The results the gang leaves: the summary table, the JUnit file, the JSON
// file, and the JSON files of several stations gathered into one table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang/json.h"
#include "gang/results.h"

namespace {

using gang::ResultRow;

// Three rows that cover the three results a port can show: ok, failed and stopped. The second and
// third are copies of the first with some fields changed, so whatever is not set again keeps the
// good run's value. The stopped row, for instance, still has 70.04 seconds and the good run's
// status. Nearly every test below builds on these rows, so a change here alters their expected
// texts.
std::vector<ResultRow> sample() {
    ResultRow good;
    good.station = "station-1";
    good.port = "/dev/ttyUSB0";
    good.ok = true;
    good.exit_code = 0;
    good.seconds = 70.04;
    good.wall_seconds = 70.5;
    good.status = "Modem reports successful download!";
    good.sentence = "Downloaded 319820 bytes.";
    good.last_phase = "config";
    good.cpu_ms = 812.5;
    good.max_rss_kb = 4100;
    ResultRow crc = good;
    crc.port = "/dev/ttyUSB1";
    crc.ok = false;
    crc.exit_code = 25;
    crc.seconds = 35.5;
    crc.status = "ERROR(25) Modem reports bad CRC";
    crc.sentence = "The modem reported a bad CRC <at> byte \"150000\" & gave up.";
    crc.last_phase = "code";
    // Bytes that are not UTF-8, backspaces and an escape sequence, mixed with ordinary text, to
    // give the XML writer something it has to filter.
    crc.output = "  Looking for modem...\n\xB0\xB0\xDB\b\b\x1b[0m\n  ERROR(25) Modem reports bad CRC\n";
    ResultRow stopped = good;
    stopped.port = "tcp:10.0.0.7:4001";
    stopped.ok = false;
    // `stopped` comes on top of `ok` being false, so such a row is labelled differently but still
    // counts among the failures.
    stopped.stopped = true;
    // 128 + 15, the usual code for a process ended by SIGTERM.
    stopped.exit_code = 143;
    stopped.sentence = "stopped: the gang was told to stop (SIGTERM)";
    return {good, crc, stopped};
}

TEST(SummaryTable, APortARowWithTheReasonForEachFailure) {
    std::string t = gang::summary_table(sample(), false);
    // The port column is as wide as its longest entry, the 17 characters of the tcp port. The time
    // comes from `seconds`, not `wall_seconds`: 70.04 shows as 70.0, where the other would give
    // 70.5. A good row has no reason and ends without trailing blanks.
    const char* expected =
        "port               result   exit      time  reason\n"
        "/dev/ttyUSB0       ok          0    70.0 s\n"
        "/dev/ttyUSB1       FAILED     25    35.5 s  The modem reported a bad CRC <at> byte \"150000\" & gave up.\n"
        "tcp:10.0.0.7:4001  stopped   143    70.0 s  stopped: the gang was told to stop (SIGTERM)\n"
        "1 of 3 ports succeeded\n";
    EXPECT_EQ(t, expected);
    std::string with = gang::summary_table(sample(), true);
    EXPECT_EQ(with.rfind("station    port", 0), 0u) << with;
    EXPECT_NE(with.find("station-1  /dev/ttyUSB1       FAILED     25"), std::string::npos) << with;
}

// The JUnit file read back with the JSON reader's sibling rules would be
// too kind; these checks read the XML text itself.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after the last hit, which is enough to move on and cannot
    // skip a tag that follows closely.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(JUnit, OneTestCaseAPortAndAFailureWithItsSentenceForEachThatFailed) {
    // 71.25 is the time of the whole gang and goes to the suite. It is not the sum of the rows, as
    // the ports run side by side.
    std::string x = gang::junit_xml(sample(), "orv-gang", 71.25);
    EXPECT_EQ(x.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"3\" failures=\"2\"", 0), 0u)
        << x;
    EXPECT_NE(
        x.find("<testsuite name=\"orv-gang\" tests=\"3\" failures=\"2\" errors=\"0\" skipped=\"0\" time=\"71.250\">"),
        std::string::npos)
        << x;
    EXPECT_EQ(count(x, "<testcase "), 3u);
    // The failed port and the stopped one: a stop is reported as a failure too, so a job cut short
    // does not look good.
    EXPECT_EQ(count(x, "<failure "), 2u);
    // A good port without output is a single closed element, with no failure and no `system-out`
    // inside.
    EXPECT_NE(x.find("<testcase classname=\"orv-gang\" name=\"/dev/ttyUSB0\" time=\"70.040\"/>"), std::string::npos)
        << x;
    // The sentence, escaped, is the failure's message; the status its text.
    EXPECT_NE(
        x.find("<failure message=\"The modem reported a bad CRC &lt;at&gt; byte &quot;150000&quot; &amp; gave up.\" "
               "type=\"exit 25\">ERROR(25) Modem reports bad CRC</failure>"),
        std::string::npos)
        << x;
    // orv's output goes along, with what XML cannot carry left out: the
    // code page's block characters as '?', backspaces and escapes dropped.
    EXPECT_NE(x.find("<system-out>  Looking for modem...\n???[0m\n  ERROR(25) Modem reports bad CRC\n</system-out>"),
              std::string::npos)
        << x;
    // The loop variable is unsigned because bytes of 0x80 and above would be negative in a signed
    // char and fail the comparison although they are allowed.
    for (unsigned char c : x) EXPECT_TRUE(c >= 0x20 || c == '\n') << "byte " << (int)c << " in the XML";
}

TEST(JUnit, TextKeepsWholeUtf8CharactersAndDropsBrokenOnes) {
    EXPECT_EQ(gang::xml_text("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
    // E2 82 are the first two bytes of a three-byte character. Each byte of the broken piece
    // becomes its own question mark, so two appear.
    EXPECT_EQ(gang::xml_text("cut \xE2\x82"), "cut ??");
    EXPECT_EQ(gang::xml_text("\xC0\xAF"), "??"); // an overlong form is no character
    // Of the control characters XML 1.0 allows only tab, line feed and carriage return, so the
    // bell is dropped and the other two stay.
    EXPECT_EQ(gang::xml_text("a\tb\rc\x07"), "a\tb\rc");
}

TEST(ResultsJson, ReadsBackAsWrittenAndGathersStations) {
    std::vector<ResultRow> rows = sample();
    std::string text = gang::results_json(rows, "station-1", 71.25);
    gang::Json v;
    std::string error;
    ASSERT_TRUE(gang::json_parse(text, v, error)) << error << "\n" << text;
    EXPECT_EQ(v["station"].text, "station-1");
    EXPECT_FALSE(v["ok"].boolean);
    EXPECT_EQ(v["succeeded"].number, 1);
    EXPECT_EQ(v["failed"].number, 2);
    ASSERT_EQ(v["ports"].items.size(), 3u);
    EXPECT_EQ(v["ports"].items[1]["sentence"].text, rows[1].sentence);
    EXPECT_EQ(v["ports"].items[1]["exit"].number, 25);
    EXPECT_EQ(v["ports"].items[0]["max_rss_kb"].number, 4100);

    // Starts empty and is used for both reads below: `read_results_json` adds its rows behind
    // those already there, which is how several stations come into one table.
    std::vector<ResultRow> back;
    ASSERT_TRUE(gang::read_results_json(text, back, error)) << error;
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].station, "station-1");
        EXPECT_EQ(back[i].port, rows[i].port);
        EXPECT_EQ(back[i].ok, rows[i].ok);
        EXPECT_EQ(back[i].stopped, rows[i].stopped);
        EXPECT_EQ(back[i].exit_code, rows[i].exit_code);
        // Times may be rounded when written, so they are compared to within a millisecond; the
        // other fields have to come back exactly.
        EXPECT_NEAR(back[i].seconds, rows[i].seconds, 0.001);
        EXPECT_NEAR(back[i].wall_seconds, rows[i].wall_seconds, 0.001);
        EXPECT_EQ(back[i].sentence, rows[i].sentence);
        EXPECT_EQ(back[i].status, rows[i].status);
    }
    // Two stations' files, one table.
    std::vector<ResultRow> other = sample();
    other.resize(1);
    // The row itself still says station-1. The station given here is the one that shows up after
    // reading back, so the name passed for the file prevails over the row's.
    std::string second = gang::results_json(other, "station-2", 70);
    ASSERT_TRUE(gang::read_results_json(second, back, error)) << error;
    std::string table = gang::summary_table(back, true);
    EXPECT_NE(table.find("station-2  /dev/ttyUSB0"), std::string::npos) << table;
    // One good port of three from the first file and one of one from the second.
    EXPECT_NE(table.find("2 of 4 ports succeeded"), std::string::npos) << table;

    // An object without ports, an array, a port entry without its name, and text that is no JSON.
    for (const char* bad : {"{}", "[]", "{\"ports\":[{\"ok\":true}]}", "not json"}) {
        std::vector<ResultRow> none;
        EXPECT_FALSE(gang::read_results_json(bad, none, error)) << bad;
    }
}

} // namespace
