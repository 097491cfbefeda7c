// The results the gang leaves: the summary table, the JUnit file, the JSON
// file, and the JSON files of several stations gathered into one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "json/reader.h"
#include "json/utf8.h"
#include "gang/results.h"
#include "gang/text.h"
#include "tests/support/test_process.h"

namespace {

using gang::ResultRow;

// Three rows shared by the tests below: a success, a failure and a stopped run, so 1 of 3 succeeds
// and 2 count as failed. The second and third are copies of the first, and any field not set again
// keeps its value; that is why the stopped row also shows 70.0 s. Many expected texts depend on
// these values and on the order of the rows.
std::vector<ResultRow> sample() {
    ResultRow good;
    good.station = "station-1";
    good.place = 1;
    good.port = "/dev/ttyUSB0";
    good.ok = true;
    good.exit_code = 0;
    // seconds and wall_seconds differ so that a test can tell which one is printed: the table
    // gives 70.0 s and the JUnit case 70.040, both from seconds.
    good.seconds = 70.04;
    good.wall_seconds = 70.5;
    good.status = "Modem reports successful download!";
    good.sentence = "Downloaded 319820 bytes.";
    good.last_phase = "config";
    good.cpu_ms = 812.5;
    good.max_rss_kb = 4100;
    ResultRow crc = good;
    crc.place = 2;
    crc.port = "/dev/ttyUSB1";
    crc.ok = false;
    crc.exit_code = 25;
    crc.seconds = 35.5;
    crc.status = "ERROR(25) Modem reports bad CRC";
    // Holds the characters <, >, " and &, which the XML must escape and the table must leave as
    // they are.
    crc.sentence = "The modem reported a bad CRC <at> byte \"150000\" & gave up.";
    crc.last_phase = "code";
    // The middle line is a piece of progress bar: cells as single bytes, backspaces over them and
    // an escape sequence. Nothing readable is on it, so the JUnit output must lose the line
    // altogether.
    crc.output = "  Looking for modem...\n\xB0\xB0\xDB\b\b\x1b[0m\n  ERROR(25) Modem reports bad CRC\n";
    ResultRow stopped = good;
    stopped.place = 3;
    stopped.port = "tcp:10.0.0.7:4001";
    stopped.ok = false;
    stopped.stopped = true;
    stopped.exit_code = 143;
    stopped.sentence = "stopped: the gang was told to stop (SIGTERM)";
    return {good, crc, stopped};
}

TEST(SummaryTable, APortARowWithTheReasonForEachFailure) {
    std::string t = gang::summary_table(sample(), false);
    const char* expected =
        "port               result   exit      time  reason\n"
        "/dev/ttyUSB0       ok          0    70.0 s\n"
        "/dev/ttyUSB1       FAILED     25    35.5 s  The modem reported a bad CRC <at> byte \"150000\" & gave up.\n"
        "tcp:10.0.0.7:4001  stopped   143    70.0 s  stopped: the gang was told to stop (SIGTERM)\n"
        "1 of 3 ports succeeded\n";
    EXPECT_EQ(t, expected);
    std::string with = gang::summary_table(sample(), true);
    // "station" is padded to the 9 characters of station-1 plus two blanks, hence four blanks
    // before "port".
    EXPECT_EQ(with.rfind("station    port", 0), 0u) << with;
    EXPECT_NE(with.find("station-1  /dev/ttyUSB1       FAILED     25"), std::string::npos) << with;
    std::vector<ResultRow> one = {sample()[0]};
    std::string alone = gang::summary_table(one, false);
    EXPECT_NE(alone.find("\n1 of 1 port succeeded\n"), std::string::npos) << alone;
}

// The JUnit file read back with the JSON reader's sibling rules would be
// too kind; these checks read the XML text itself.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search moves on by one byte, so overlapping matches would count as well; the texts
    // searched for here cannot overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(JUnit, OneTestCaseAPortAndAFailureWithItsSentenceForEachThatFailed) {
    std::string x = gang::junit_xml(sample(), "orv-gang", 71.25);
    // The stopped run counts as a failure, so failures is 2 and errors stays 0.
    EXPECT_EQ(x.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"3\" failures=\"2\"", 0), 0u)
        << x;
    EXPECT_NE(
        x.find("<testsuite name=\"orv-gang\" tests=\"3\" failures=\"2\" errors=\"0\" skipped=\"0\" time=\"71.250\">"),
        std::string::npos)
        << x;
    // The blank at the end keeps closing tags out of the count.
    EXPECT_EQ(count(x, "<testcase "), 3u);
    EXPECT_EQ(count(x, "<failure "), 2u);
    EXPECT_NE(x.find("<testcase classname=\"orv-gang\" name=\"1: /dev/ttyUSB0\" time=\"70.040\">"), std::string::npos)
        << x;
    // The sentence, escaped, is the failure's message; the status its text.
    EXPECT_NE(
        x.find("<failure message=\"The modem reported a bad CRC &lt;at&gt; byte &quot;150000&quot; &amp; gave up.\" "
               "type=\"exit 25\">ERROR(25) Modem reports bad CRC</failure>"),
        std::string::npos)
        << x;
    // orv's output goes along without the progress bar: its cells, the
    // backspaces over them and the escape after them are gone, and so is
    // the line they left blank.
    EXPECT_NE(x.find("<system-out>  Looking for modem...\n  ERROR(25) Modem reports bad CRC\n</system-out>"),
              std::string::npos)
        << x;
    // The loop variable is unsigned because a plain char may be signed, and then the bytes of
    // UTF-8 characters would be negative and fail the comparison.
    for (unsigned char c : x) EXPECT_TRUE(c >= 0x20 || c == '\n') << "byte " << (int)c << " in the XML";
}

TEST(JUnit, TextKeepsWholeUtf8CharactersAndDropsBrokenOnes) {
    EXPECT_EQ(gang::xml_text("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
    // The three-byte character lacks its last byte, and each of the two bytes left becomes one
    // question mark.
    EXPECT_EQ(gang::xml_text("cut \xE2\x82"), "cut ??");
    EXPECT_EQ(gang::xml_text("\xC0\xAF"), "??"); // an overlong form is no character
    // Tab and carriage return are allowed in XML 1.0 and stay. The control character 0x07 is not,
    // and it vanishes without a question mark.
    EXPECT_EQ(gang::xml_text("a\tb\rc\x07"), "a\tb\rc");
}

TEST(ResultsJson, ReadsBackAsWrittenAndGathersStations) {
    std::vector<ResultRow> rows = sample();
    std::string text = gang::results_json(rows, "station-1", 71.25);
    json::Value v;
    std::string error;
    // Read by the general JSON reader first, so that a mistake shared by the gang's writer and its
    // own reader would still show.
    ASSERT_TRUE(json::read(text, v, error)) << error << "\n" << text;
    EXPECT_EQ(v.at("station").get<std::string>(), "station-1");
    // The file's own "ok" is false as soon as one port failed.
    EXPECT_FALSE(v.at("ok").get<bool>());
    EXPECT_EQ(v.at("succeeded").get<double>(), 1);
    EXPECT_EQ(v.at("failed").get<double>(), 2);
    ASSERT_EQ(v.at("ports").size(), 3u);
    EXPECT_EQ(v.at("ports")[1].at("sentence").get<std::string>(), rows[1].sentence);
    EXPECT_EQ(v.at("ports")[1].at("exit").get<double>(), 25);
    EXPECT_EQ(v.at("ports")[0].at("max_rss_kb").get<double>(), 4100);

    std::vector<ResultRow> back;
    ASSERT_TRUE(gang::read_results_json(text, back, error)) << error;
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].station, "station-1");
        EXPECT_EQ(back[i].port, rows[i].port);
        EXPECT_EQ(back[i].ok, rows[i].ok);
        EXPECT_EQ(back[i].stopped, rows[i].stopped);
        EXPECT_EQ(back[i].exit_code, rows[i].exit_code);
        // Times pass through decimal text, so they are compared to within a millisecond and not
        // for equality.
        EXPECT_NEAR(back[i].seconds, rows[i].seconds, 0.001);
        EXPECT_NEAR(back[i].wall_seconds, rows[i].wall_seconds, 0.001);
        EXPECT_EQ(back[i].sentence, rows[i].sentence);
        EXPECT_EQ(back[i].status, rows[i].status);
    }
    // Two stations' files, one table.
    std::vector<ResultRow> other = sample();
    // Only the good row is left, so the second file adds one port and one success.
    other.resize(1);
    std::string second = gang::results_json(other, "station-2", 70);
    // back still holds the first station's three rows and the new row is added after them, which
    // gives 1 + 1 successes among 3 + 1 ports. A reader that cleared the vector would break the
    // gathering of files.
    ASSERT_TRUE(gang::read_results_json(second, back, error)) << error;
    std::string table = gang::summary_table(back, true);
    EXPECT_NE(table.find("station-2  /dev/ttyUSB0"), std::string::npos) << table;
    EXPECT_NE(table.find("2 of 4 ports succeeded"), std::string::npos) << table;

    // In turn: no ports, an array at the top, a port entry without its name and exit code, and
    // text that is no JSON.
    for (const char* bad : {"{}", "[]", "{\"ports\":[{\"ok\":true}]}", "not json"}) {
        std::vector<ResultRow> none;
        EXPECT_FALSE(gang::read_results_json(bad, none, error)) << bad;
    }
}

// orv's console output with its bar, in UTF-8 as orv writes it off a
// terminal: the log keeps the words only.
TEST(JUnit, OutputKeepsTheWordsWithoutTheBar) {
    // The bar as written off a terminal: two blanks, 50 light cells, 50 backspaces, 50 full cells.
    // Each cell takes three bytes but one backspace, so pairing backspaces with bytes would leave
    // pieces of characters behind. What remains is only blanks, and the line goes. The empty line
    // after "Calculating CRC..." was written as such and has to stay.
    std::string bar = "  ";
    for (int i = 0; i < 50; ++i) bar += "\xE2\x96\x91";
    bar += std::string(50, '\b');
    for (int i = 0; i < 50; ++i) bar += "\xE2\x96\x88";
    std::string out = "  Transmitting Modem Code...\n" + bar + "\n  Modem Calculating CRC...\n\n  Modem reports x!\n";
    EXPECT_EQ(gang::output_without_bar(out),
              "  Transmitting Modem Code...\n  Modem Calculating CRC...\n\n  Modem reports x!\n");
    // The same bar in one-byte cells; its newline goes with it, leaving nothing.
    EXPECT_EQ(gang::output_without_bar("\xB0\xB0\xB0\b\b\b\xDB\xDB\xDB\n"), "");
    // Text before a carriage return is dropped whole. A terminal would show "xyc" here, but the
    // log keeps just "xy".
    EXPECT_EQ(gang::output_without_bar("abc\rxy\n"), "xy\n");
}

// Seventeen plain stand-ins: seventeen names, none twice (CI tools merge
// cases of one name). Each case carries the run's facts as properties; a
// good run with a note keeps no failure but says its sentence.
TEST(JUnit, EachCaseIsNamedByItsPlaceAndCarriesTheRunsFacts) {
    std::vector<ResultRow> rows;
    for (size_t i = 1; i <= 17; ++i) {
        ResultRow r = sample()[0];
        // Places count from 1, so rows[4] below is place 5 and rows[6] is place 7.
        r.place = i;
        r.port = "modem";
        r.started = "2027-01-03T06:13:34.123Z";
        r.ended = "2027-01-03T06:14:44.000Z";
        r.facts = {.version = "1.0.0 (abc1234)",
                   .loader_bytes = 6187,
                   .code_bytes = 319820,
                   .loader_crc = 0x9E19,
                   .code_crc = 0x2C0D};
        // Zero is a value like any other and must come out as a property, which the count of 17
        // below confirms.
        r.country = 0;
        r.platform = 13;
        rows.push_back(r);
    }
    // The label takes the port's place in the case name, giving "5: slot-5", and also becomes a
    // property of that one case.
    rows[4].label = "slot-5";
    rows[6].noted = true;
    rows[6].sentence = "the download went through; the modem answered none of 2 configuration lines";
    std::string x = gang::junit_xml(rows, "orv-gang", 71);
    std::vector<std::string> names;
    for (size_t at = x.find("<testcase "); at != std::string::npos; at = x.find("<testcase ", at + 1)) {
        // 7 is the length of ' name="'. The leading blank matters: without it the search would
        // stop at the end of classname, which comes first in the tag.
        size_t n = x.find(" name=\"", at) + 7;
        names.push_back(x.substr(n, x.find('"', n) - n));
    }
    ASSERT_EQ(names.size(), 17u);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // std::unique finds only neighbours that are equal, hence the sorting. It works on a copy
    // because the checks below need the names in the order of the file.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << x;
    EXPECT_EQ(names[0], "1: modem");
    EXPECT_EQ(names[4], "5: slot-5");
    EXPECT_EQ(names[16], "17: modem");
    EXPECT_EQ(count(x, "<failure "), 0u);
    for (const char* p : {"<property name=\"started\" value=\"2027-01-03T06:13:34.123Z\"/>",
                          "<property name=\"ended\" value=\"2027-01-03T06:14:44.000Z\"/>",
                          "<property name=\"version\" value=\"1.0.0 (abc1234)\"/>",
                          "<property name=\"loader_bytes\" value=\"6187\"/>",
                          "<property name=\"loader_crc\" value=\"0x9E19\"/>",
                          "<property name=\"code_bytes\" value=\"319820\"/>",
                          "<property name=\"code_crc\" value=\"0x2C0D\"/>",
                          "<property name=\"modem_country\" value=\"0\"/>",
                          "<property name=\"modem_platform\" value=\"13\"/>",
                          "<property name=\"exit\" value=\"0\"/>"})
        EXPECT_EQ(count(x, p), 17u) << p;
    EXPECT_EQ(count(x, "<property name=\"label\" value=\"slot-5\"/>"), 1u);
    // The fraction and the Z of 2027-01-03T06:13:34.123Z are cut off here, while the "started"
    // property keeps them.
    EXPECT_NE(x.find(" timestamp=\"2027-01-03T06:13:34\">"), std::string::npos) << "JUnit's own form: no zone";
    // None of these rows has output of its own, so the only system-out is the sentence of the
    // noted run.
    EXPECT_EQ(count(x, "<system-out>"), 1u);
    EXPECT_NE(x.find("<system-out>the download went through; the modem answered none of 2 configuration lines\n"),
              std::string::npos)
        << x;
}

// A name made of raw bytes (a link named 0xFF 0xFE) and one with control
// characters: the JSON stays valid UTF-8 with the bytes escaped as the run
// report escapes them; the summary shows every control character escaped.
TEST(ResultsJson, NamesThatAreNoTextAreEscaped) {
    std::vector<ResultRow> rows = sample();
    rows[0].port = "/tmp/\xFF\xFE";
    // The name ends in a newline and the letter b. The JSON uses its short form \n for the
    // newline, while the table writes \x0A, so its text ends in \x0Ab, where the b is the letter
    // and no hex digit.
    rows[1].port = "/dev/a\x1b[2J\x07\nb";
    rows[1].sentence = "caf\xC3\xA9 \x1b[31mred";
    std::string text = gang::results_json(rows, "station-1", 1);
    for (size_t i = 0; i < text.size(); ++i) {
        size_t n = json::utf8_length(text, i);
        // Must end the test on 0, because n - 1 would otherwise wrap round to a huge step.
        ASSERT_GT(n, 0u) << "byte " << i << " of the JSON starts no UTF-8 character";
        // Moves to the last byte of the character, and the loop's own step then goes to the next
        // one. The check below therefore sees a one-byte character itself, or the final byte of a
        // longer one.
        i += n - 1;
        EXPECT_TRUE((unsigned char)text[i] >= 0x20 || text[i] == '\n') << "a raw control character";
    }
    EXPECT_NE(text.find("\"port\":\"/tmp/\\u00ff\\u00fe\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"port\":\"/dev/a\\u001b[2J\\u0007\\nb\""), std::string::npos) << text;
    EXPECT_NE(text.find("caf\xC3\xA9 \\u001b[31mred"), std::string::npos) << text;
    std::string table = gang::summary_table(rows, false);
    for (unsigned char c : table) EXPECT_TRUE(c >= 0x20 || c == '\n') << (int)c;
    // The blank at the end shows that the name's cell is finished there and only padding follows.
    EXPECT_NE(table.find("/tmp/\\xFF\\xFE "), std::string::npos) << table;
    EXPECT_NE(table.find("/dev/a\\x1B[2J\\x07\\x0Ab "), std::string::npos) << table;
    EXPECT_NE(table.find("caf\xC3\xA9 \\x1B[31mred"), std::string::npos) << table;
}

// At a terminal's width the reason wraps at word boundaries under its
// column; a good run with a note shows it, its result still ok.
TEST(SummaryTable, ReasonsWrapAtWordsAndNotesShow) {
    std::vector<ResultRow> rows = sample();
    rows[1].sentence = "the modem stopped the stream with 25 after 150,001 bytes of the modem code: a CRC error in "
                       "record 7,146";
    // A good row shows its sentence in the table only when noted is set; without this the note
    // would not appear.
    rows[0].noted = true;
    rows[0].sentence = "the download went through, but the modem did not take configuration line 2";
    // 79 is the width to keep to. The tests above leave this argument out and get each reason on
    // one line, however long.
    std::string t = gang::summary_table(rows, false, 79);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = t.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(t.substr(at, nl - at));
    std::string reason_of_crc, note;
    // Points at the reason that the current line belongs to. A line starting with one of the two
    // ports chooses it, a line starting with a blank continues it, and any other line, such as the
    // heading, the third port or the total, ends it.
    std::string* into = nullptr;
    for (const std::string& l : lines) {
        // Width is measured with gang::columns, since bytes and columns differ once a reason holds
        // characters beyond ASCII.
        EXPECT_LE(gang::columns(l), 79u) << l;
        if (l.rfind("/dev/ttyUSB0", 0) == 0) into = &note;
        else if (l.rfind("/dev/ttyUSB1", 0) == 0) into = &reason_of_crc;
        else if (l.rfind(" ", 0) != 0) into = nullptr;
        if (!into) continue;
        // On a port's first line the reason starts after the " s  " that closes the time, four
        // characters on from where it is found. A continuation line has no such mark, so there the
        // search for the first non-blank starts at 0.
        std::string words = l.substr(l.find_first_not_of(' ', l.rfind(" s  ") == std::string::npos ? 0 : l.rfind(" s  ") + 4));
        *into += (into->empty() ? "" : " ") + words;
    }
    // The pieces were joined with one blank each, so they equal the sentence only if every break
    // fell on a blank and no word was split or lost.
    EXPECT_EQ(reason_of_crc, rows[1].sentence) << t;
    EXPECT_EQ(note, rows[0].sentence) << t;
    EXPECT_NE(t.find("/dev/ttyUSB0       ok          0"), std::string::npos) << t;
}

// --gather takes only records that agree with themselves.
TEST(ResultsJson, RecordsWhoseFieldsDisagreeAreRefused) {
    // The opening shared by most rows; each adds one port and closes the brackets.
    const std::string head = "{\"station\":\"s\",\"ports\":[";
    // Each text is well-formed JSON with one disagreement in it: the stopped row, for instance,
    // has exit 0, so that only "stopped" speaks against its "ok".
    const struct {
        const char* name;
        std::string text;
        std::string says;
    } bad[] = {
        {"ok with exit 25", head + "{\"port\":\"modem\",\"ok\":true,\"exit\":25}]}", "\"ok\":true with \"exit\":25"},
        {"ok and stopped", head + "{\"port\":\"modem\",\"ok\":true,\"stopped\":true,\"exit\":0}]}", "\"stopped\":true"},
        {"no exit", head + "{\"port\":\"modem\",\"ok\":false}]}", "no \"ok\" and \"exit\""},
        {"no ok", head + "{\"port\":\"modem\",\"exit\":0}]}", "no \"ok\" and \"exit\""},
        {"counts not the ports'", "{\"succeeded\":2,\"ports\":[{\"port\":\"modem\",\"ok\":true,\"exit\":0}]}",
         "counts"},
        {"all ok but one failed",
         "{\"ok\":true,\"ports\":[{\"port\":\"modem\",\"ok\":false,\"exit\":15}]}", "counts"},
    };
    for (const auto& b : bad) {
        std::vector<ResultRow> rows;
        std::string error;
        EXPECT_FALSE(gang::read_results_json(b.text, rows, error)) << b.name;
        EXPECT_NE(error.find(b.says), std::string::npos) << b.name << ": " << error;
    }
    std::vector<ResultRow> rows;
    std::string error;
    // The rule works one way only: "ok" demands exit 0, but exit 0 does not demand "ok".
    EXPECT_TRUE(gang::read_results_json(head + "{\"port\":\"modem\",\"ok\":false,\"exit\":0}]}", rows, error))
        << "exit 0 that was not a success (a report that said otherwise) is a record that agrees: " << error;
}

// A run's row: its place, label and device from the list, its times and
// the modem's identity from the run; a USB adapter's own words from where
// the system lists it (a tree made here as the kernel lays it out),
// found under the by-id name the operator gave.
TEST(ResultRows, EachRowCarriesItsRunAndItsAdapter) {
    testproc::TempDir tree("gang-usb");
    // The result of mkdir is not looked at; a directory that could not be made shows when the
    // symlinks below are asserted.
    auto dir = [&](const std::string& rel) { std::system(("mkdir -p '" + tree / rel + "'").c_str()); };
    auto text = [&](const std::string& rel, const std::string& words) { std::ofstream(tree / rel) << words << "\n"; };
    // The directory of the USB device itself. The maker's words lie here, above the interface
    // 1-4:1.0 and the tty inside it, so they are found by going up from the tty until a directory
    // has them.
    const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-4";
    dir(usb + "/1-4:1.0/ttyUSB2/tty/ttyUSB2");
    text(usb + "/idVendor", "0403");
    text(usb + "/manufacturer", "Kestrel Devices");
    text(usb + "/product", "USB-Serial Cable");
    text(usb + "/serial", "KD0077");
    // Three steps up from the tty's own directory lead to 1-4:1.0, so the link ends at
    // 1-4:1.0/ttyUSB2, two levels below the files with the words.
    ASSERT_EQ(symlink("../../../ttyUSB2", (tree / usb + "/1-4:1.0/ttyUSB2/tty/ttyUSB2/device").c_str()), 0);
    dir("sys/class/tty");
    ASSERT_EQ(symlink(("../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB2/tty/ttyUSB2"),
                      (tree / "sys/class/tty/ttyUSB2").c_str()),
              0);
    dir("dev/serial/by-id");
    // A plain file takes the place of the device node, as only its name is needed to get from the
    // by-id link to sys/class/tty/ttyUSB2.
    text("dev/ttyUSB2", "");
    const std::string by_id = tree / "dev/serial/by-id/usb-Kestrel_Devices_USB-Serial_Cable_KD0077-if00-port0";
    ASSERT_EQ(symlink("../../ttyUSB2", by_id.c_str()), 0);

    // Filled in by hand as if the runs were over; no orv is started here.
    std::vector<gang::PortRun> runs(2);
    runs[0].name = {"slot-3", by_id, by_id};
    runs[1].name = {"", "modem:country=7", "modem:country=7"};
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i].place = i + 1;
        runs[i].finished = true;
        runs[i].exit_code = 18;
        runs[i].started_utc = "2027-01-03T06:13:34.123Z";
        runs[i].ended_utc = "2027-01-03T06:13:35.500Z";
        runs[i].identity = {7, 13};
    }
    gang::RunFacts facts{.version = "1.0.0 (abc1234)",
                         .loader_bytes = 6187,
                         .code_bytes = 319820,
                         .loader_crc = 0x9E19,
                         .code_crc = 0x2C0D};
    // The last argument moves the system's directories into the tree, so the machine's real
    // adapters have no say. tree / "proc" is never created, and the rows must come out right
    // without it.
    std::vector<ResultRow> rows = gang::result_rows(runs, "station-1", facts, {tree / "sys", tree / "dev", tree / "proc"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].place, 1u);
    EXPECT_EQ(rows[0].label, "slot-3");
    EXPECT_EQ(rows[0].shown(), "slot-3");
    // The device is kept under the by-id name given, not as the ttyUSB2 it leads to.
    EXPECT_EQ(rows[0].device, by_id);
    EXPECT_EQ(rows[0].usb_maker, "Kestrel Devices");
    EXPECT_EQ(rows[0].usb_product, "USB-Serial Cable");
    EXPECT_EQ(rows[0].usb_serial, "KD0077");
    EXPECT_EQ(rows[1].usb_maker, "");
    EXPECT_EQ(rows[1].shown(), "modem:country=7");
    for (const ResultRow& r : rows) {
        EXPECT_EQ(r.started, "2027-01-03T06:13:34.123Z");
        EXPECT_EQ(r.ended, "2027-01-03T06:13:35.500Z");
        EXPECT_EQ(r.country, 7);
        EXPECT_EQ(r.platform, 13);
        EXPECT_EQ(r.facts.code_crc, 0x2C0D);
    }
    std::string json = gang::results_json(rows, "station-1", 2);
    EXPECT_NE(json.find("\"usb\":{\"maker\":\"Kestrel Devices\",\"product\":\"USB-Serial Cable\",\"serial\":\"KD0077\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"usb\":null"), std::string::npos) << json;
    EXPECT_NE(gang::junit_xml(rows, "orv-gang", 2).find("<property name=\"usb_serial\" value=\"KD0077\"/>"),
              std::string::npos);
    // Takes whole seconds and nanoseconds and gives three decimals: 123456789 ns is written as
    // .123.
    EXPECT_EQ(gang::utc_text(1798956814LL, 123456789L), "2027-01-03T06:13:34.123Z");
}

} // namespace
