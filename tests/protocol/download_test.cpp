// Whole downloads on the simulated PC against the modem stand-in, in
// virtual time: the good download, one run per failure row of the handshake
// and the transfer, the modes, and what the machine is left in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "modem/modem_wire.h"
#include "tests/protocol/download_run.h"
#include "tests/protocol/put_back.h"

namespace {

using prottest::OK_MESSAGE;
using prottest::TICK_NS;

using prottest::Download;
using prottest::download;
using prottest::expect_put_back;

// The number in this text is fixed and does not follow the exit code: the rows below expect the
// same line for exit codes 31, 32, 128 and 200. It also ends in a blank line, so error_line cannot
// build it.
const std::string CATCH_ALL = "  ERROR(31) Unknown message encountered\n\n";
// Kept without its line end because it is only counted with count_of, never compared as a whole
// line.
const std::string CALCULATING = "  Modem Calculating CRC...";

// Pads the code to two digits, so error_line(15, "Handshake failed") gives "  ERROR(15) Handshake
// failed" and a line end, and a code of 5 would read 05. The text must match the program's output
// exactly, including the two leading blanks.
std::string error_line(int code, const std::string& text) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", code);
    return "  ERROR(" + std::string(number) + ") " + text + "\n";
}

// The length test has to come first: with a shorter s the unsigned subtraction would wrap round to
// a huge start position and compare would throw.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts matches that do not overlap, since each search resumes behind the last match. The part
// must not be empty: an empty one is found again at the same position and the loop would not end.
size_t count_of(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) n++;
    return n;
}

// A directory of its own for each run, so no stray hvn.cfg is picked up.
class RunDir {
public:
    // The process id keeps test binaries that run side by side apart, and the tag does the same
    // for the tests within one of them, so each test needs a tag of its own. What an earlier
    // process with the same id left behind is removed first.
    explicit RunDir(const std::string& tag) {
        path_ = std::filesystem::temp_directory_path() / ("orv_dl_" + std::to_string(getpid()) + "_" + tag);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // Also runs when a failed ASSERT returns early from the test, so the directory does not
    // outlive a failing run.
    ~RunDir() { std::filesystem::remove_all(path_); }
    std::string path() const { return path_.string(); }
    // Binary mode keeps line ends and control characters as given. The stream closes on return, so
    // the file is complete before a download started afterwards reads it.
    void write(const std::string& name, const std::string& content) const {
        std::ofstream f(path_ / name, std::ios::binary);
        f << content;
    }

private:
    std::filesystem::path path_;
};

// The progress bar on the modelled screen: the row that begins with two
// blanks and then a bar character; marks from column 2 on, then empty
// cells, and no bar character anywhere else in the row.
bool find_bar(const sim::Screen& s, int& marks, int& empty) {
    // The first row that fits is taken as the bar and ends the search. When no row fits, marks and
    // empty are left untouched, so the caller's starting values tell it that there is no bar; the
    // failure test relies on this with its -1.
    for (int row = 0; row < sim::SCREEN_ROWS; row++) {
        const sim::Cell* cells = s.cells[row];
        if (cells[0].ch != ' ' || cells[1].ch != ' ' || (cells[2].ch != 219 && cells[2].ch != 176)) continue;
        // One column index runs through all three loops: it counts the 219 cells, goes on with the
        // 176 cells from where those stop, and then checks what is left of the row.
        int col = 2;
        marks = empty = 0;
        while (col < sim::SCREEN_COLUMNS && cells[col].ch == 219) marks++, col++;
        while (col < sim::SCREEN_COLUMNS && cells[col].ch == 176) empty++, col++;
        for (; col < sim::SCREEN_COLUMNS; col++) {
            // A bar character behind the bar spoils both counts. A row with 20 marks, 30 empty
            // cells and one more mark comes out as -100 and -100, which neither adds up to 50 nor
            // equals the marks of any table row.
            if (cells[col].ch == 219 || cells[col].ch == 176) marks = empty = -100;
        }
        return true;
    }
    return false;
}

// The run has no hvn.cfg in its directory, so the success message has to be the very end of
// standard output. The journal then shows what the modem saw, and the screen what the user saw.
TEST(Download, GoodDownloadFillsTheFlashAndTheBar) {
    RunDir dir("good");
    Download d = download({"/P"}, "", dir.path());
    expect_put_back(d);
    const orvtest::RunResult& r = d.result;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(ends_with(r.out, OK_MESSAGE));

    const modem::Journal& j = d.journal();
    // An ASSERT, because the lines below index both passes and would read past the vector if the
    // run had stopped after the first.
    ASSERT_EQ(j.passes.size(), 2u);
    // What the modem heard: the fixed pass numbers, and the pass codes it
    // knows from its own table, not the downloader's.
    EXPECT_EQ(j.passes[0].number, 2);
    EXPECT_EQ(j.passes[0].code0, modem::wire::LOADER_PASS_CODE[0]);
    EXPECT_EQ(j.passes[0].code1, modem::wire::LOADER_PASS_CODE[1]);
    EXPECT_EQ(j.passes[1].number, 4);
    EXPECT_EQ(j.passes[1].code0, modem::wire::CODE_PASS_CODE[0]);
    EXPECT_EQ(j.passes[1].code1, modem::wire::CODE_PASS_CODE[1]);
    EXPECT_TRUE(j.passes[0].accepted && j.passes[1].accepted);
    EXPECT_LT(j.passes[0].t_ns, j.passes[1].t_ns);
    EXPECT_EQ(j.bad_checksums, 0u);
    EXPECT_EQ(j.overflows, 0u);
    // Without a pause in the stream, the zero overflows above would say nothing about whether the
    // program obeys XOFF.
    EXPECT_GT(j.xoffs, 0u) << "the stand-in paced the stream";

    ASSERT_TRUE(j.has_flash[1]);
    // Index 1 is the code pass. The comparison covers the whole flash, so a byte that no record
    // names must still hold its erased value, and a stray write fails the test just as a missing
    // one does.
    EXPECT_TRUE(j.flash_after[1] == prottest::decoded_modem_code()) << "flash differs from the modem code";

    int marks = 0, empty = 0;
    ASSERT_TRUE(find_bar(r.screen, marks, empty));
    EXPECT_EQ(marks, 50);
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(r.screen.cursor_shape, 2) << "cursor restored after the phases";
}

// When a failing loader-pass handshake returns: once its 180-tick
// countdown has run out, or at once.
enum class Timing { Any, FullTimeout, AtOnce };

struct FailureRow {
    const char* name;
    const char* modem;
    // The modem's byte is not always passed on: an erase answer of 27 ends the run with 27 and a
    // verdict of 0xC8 with 200, but a verdict of 3 or an erase answer of 13 ends it with 32.
    int exit_code;
    std::string message;    // the final message
    // Tells how far the run came: 0 when it ended before the loader stream was complete, 1 when it
    // got past that stream, and 2 when the code stream was complete as well.
    size_t calculating = 0; // calculating lines before it
    // Only runs that reach the code stream have a bar. A failure in the loader pass, or in the
    // handshake or erase of the code pass, keeps -1, while a bad verdict on the code comes after a
    // full bar of 50.
    int marks = -1;         // progress marks left on the screen; -1: no bar
    Timing timing = Timing::Any;
};

// An option with a slash gives the loader pass and the code pass a value each: zero=0/1 passes the
// first handshake and fails the second. A number after @ places the event in the stream, and the
// marks follow from it: 1 at 7000, 3 at 20000, 10 at 70000, 15 at 100000 and 46 at 300000. The
// marks are thus tied to how far the code stream has come, and a modem code of another length can
// shift them.
const FailureRow FAILURE_ROWS[] = {
    // handshake, loader pass
    {.name = "no_ready_answer",
     .modem = "ready=none",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .timing = Timing::FullTimeout},
    {.name = "silent_modem",
     .modem = "silent",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .timing = Timing::FullTimeout},
    {.name = "no_echo",
     .modem = "echo=none",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .timing = Timing::FullTimeout},
    {.name = "wrong_echo",
     .modem = "echo=0x52",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .timing = Timing::FullTimeout},
    {.name = "platform_not_in_table",
     .modem = "platform=7",
     .exit_code = 16,
     .message = error_line(16, "Modem platform not compatible with ORV"),
     .timing = Timing::AtOnce},
    {.name = "platform_with_top_bit",
     .modem = "platform=0x8D",
     .exit_code = 16,
     .message = error_line(16, "Modem platform not compatible with ORV"),
     .timing = Timing::AtOnce},
    {.name = "platform_and_country_wrong",
     .modem = "platform=7,country=1",
     .exit_code = 16,
     .message = error_line(16, "Modem platform not compatible with ORV"),
     .timing = Timing::AtOnce},
    {.name = "country_not_accepted",
     .modem = "country=0x01",
     .exit_code = 18,
     .message = error_line(18, "Modem target country not compatible with ORV"),
     .timing = Timing::AtOnce},
    {.name = "zero_byte_not_zero",
     .modem = "zero=1",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .timing = Timing::AtOnce},
    {.name = "short_identity",
     .modem = "short-identity=3",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .timing = Timing::FullTimeout},
    // on the loader pass flow control is off: 0x11 is a country like any other
    {.name = "xon_as_country_loader_pass",
     .modem = "country=0x11",
     .exit_code = 18,
     .message = error_line(18, "Modem target country not compatible with ORV"),
     .timing = Timing::AtOnce},
    // erase
    {.name = "no_erase_bytes",
     .modem = "erase-start=none,erase-end=none",
     .exit_code = 13,
     .message = error_line(13, "Modem not responding")},
    {.name = "no_erase_end",
     .modem = "erase-end=none",
     .exit_code = 13,
     .message = error_line(13, "Modem not responding")},
    {.name = "erase_outlasts_bound",
     .modem = "erase-ms=62000",
     .exit_code = 13,
     .message = error_line(13, "Modem not responding")},
    {.name = "erase_end_27",
     .modem = "erase-end=27",
     .exit_code = 27,
     .message = error_line(27, "Modem reports block erase error")},
    {.name = "erase_end_0x80", .modem = "erase-end=0x80", .exit_code = 128, .message = CATCH_ALL},
    // a byte from the modem in the middle of a stream
    {.name = "loader_24",
     .modem = "fail-loader=24@100",
     .exit_code = 24,
     .message = error_line(24, "Modem reports bad line checksum")},
    {.name = "loader_26",
     .modem = "fail-loader=26@3000",
     .exit_code = 26,
     .message = error_line(26, "Modem reports inter-gap timeout")},
    {.name = "loader_27",
     .modem = "fail-loader=27@5000",
     .exit_code = 27,
     .message = error_line(27, "Modem reports block erase error")},
    {.name = "code_25",
     .modem = "fail-code=25@100000",
     .exit_code = 25,
     .message = error_line(25, "Modem reports bad CRC"),
     .calculating = 1,
     .marks = 15},
    {.name = "code_28",
     .modem = "fail-code=28@7000",
     .exit_code = 28,
     .message = error_line(28, "Modem reports write error"),
     .calculating = 1,
     .marks = 1},
    {.name = "code_29",
     .modem = "fail-code=29@300000",
     .exit_code = 29,
     .message = error_line(29, "Modem reports bad programming voltage"),
     .calculating = 1,
     .marks = 46},
    {.name = "loader_other_byte", .modem = "fail-loader=0x41@200", .exit_code = 32, .message = CATCH_ALL},
    {.name = "loader_zero_byte", .modem = "fail-loader=0@200", .exit_code = 32, .message = CATCH_ALL},
    {.name = "code_byte_20",
     .modem = "fail-code=20@20000",
     .exit_code = 32,
     .message = CATCH_ALL,
     .calculating = 1,
     .marks = 3},
    // pauses
    {.name = "xoff_forever_loader",
     .modem = "xoff-loader=forever@1000",
     .exit_code = 13,
     .message = error_line(13, "Modem not responding")},
    {.name = "xoff_forever_code",
     .modem = "xoff-code=forever@70000",
     .exit_code = 13,
     .message = error_line(13, "Modem not responding"),
     .calculating = 1,
     .marks = 10},
    // verdicts
    {.name = "no_loader_verdict",
     .modem = "verdict-loader=none",
     .exit_code = 13,
     .message = error_line(13, "Modem not responding"),
     .calculating = 1},
    {.name = "no_code_verdict",
     .modem = "verdict-code=none",
     .exit_code = 13,
     .message = error_line(13, "Modem not responding"),
     .calculating = 2,
     .marks = 50},
    {.name = "loader_verdict_21",
     .modem = "verdict-loader=21",
     .exit_code = 21,
     .message = "  Erasing *FLASH* memory\n",
     .calculating = 1},
    {.name = "code_verdict_0xC8",
     .modem = "verdict-code=0xC8",
     .exit_code = 200,
     .message = CATCH_ALL,
     .calculating = 2,
     .marks = 50},
    {.name = "code_verdict_31",
     .modem = "verdict-code=31",
     .exit_code = 31,
     .message = CATCH_ALL,
     .calculating = 2,
     .marks = 50},
    // a modem cannot give a status only the program gives: an unexpected byte
    {.name = "loader_verdict_1", .modem = "verdict-loader=1", .exit_code = 32, .message = CATCH_ALL, .calculating = 1},
    {.name = "code_verdict_3",
     .modem = "verdict-code=3",
     .exit_code = 32,
     .message = CATCH_ALL,
     .calculating = 2,
     .marks = 50},
    {.name = "code_verdict_30",
     .modem = "verdict-code=30",
     .exit_code = 32,
     .message = CATCH_ALL,
     .calculating = 2,
     .marks = 50},
    {.name = "erase_end_13", .modem = "erase-end=13", .exit_code = 32, .message = CATCH_ALL},
    {.name = "code_pass_erase_end_23",
     .modem = "erase-end=22/23",
     .exit_code = 32,
     .message = CATCH_ALL,
     .calculating = 1},
    // the code pass failing after a good loader pass
    {.name = "code_pass_zero_byte",
     .modem = "zero=0/1",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .calculating = 1},
    {.name = "code_pass_no_echo",
     .modem = "echo=ok/none",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .calculating = 1},
    {.name = "code_pass_erase_end_27",
     .modem = "erase-end=22/27",
     .exit_code = 27,
     .message = error_line(27, "Modem reports block erase error"),
     .calculating = 1},
    // on the code pass the link takes XON and XOFF out: the reply is short
    {.name = "xon_in_identity_code_pass",
     .modem = "country=0/0x11",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .calculating = 1},
    {.name = "xoff_in_identity_code_pass",
     .modem = "last=1/0x13",
     .exit_code = 15,
     .message = error_line(15, "Handshake failed"),
     .calculating = 1},
};

// Every row is a whole run of its own in virtual time. They can share one directory because no
// hvn.cfg is ever written into it.
TEST(Download, EachFailureEndsWithItsMessageAndExitCode) {
    RunDir dir("failures");
    for (const FailureRow& row : FAILURE_ROWS) {
        SCOPED_TRACE(row.name);
        Download d = download({"/P"}, row.modem, dir.path());
        expect_put_back(d);
        if (!d.modem) continue;
        const orvtest::RunResult& r = d.result;
        EXPECT_EQ(r.exit_code, row.exit_code);
        // Only the end of the output is compared, as the lines before it depend on how far the run
        // came. On failure the last 300 characters are shown, and the size test keeps the
        // subtraction from wrapping for shorter output.
        EXPECT_TRUE(ends_with(r.out, row.message)) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        EXPECT_EQ(count_of(r.out, CALCULATING), row.calculating);
        EXPECT_EQ(count_of(r.out, "WAITING FOR MODEM TO RESET"), 0u);
        // Starts at -1, the table's value for no bar, because find_bar leaves it alone when it
        // finds none. The comparison below therefore also fails when a bar appears where none
        // belongs.
        int marks = -1, empty = 0;
        if (find_bar(r.screen, marks, empty)) {
            // The bar is 50 cells wide at any stage, so marks may only replace empty cells: 15
            // marks leave 35.
            EXPECT_EQ(marks + empty, 50);
        }
        EXPECT_EQ(marks, row.marks);
        // The run waits 12 ticks after opening the port, then the handshake.
        const uint64_t timeout_end = (12 + 179) * TICK_NS;
        // A countdown that starts within a tick period loses part of its first tick, so 179 of the
        // 180 ticks are asked for. With the 12 ticks of waiting that makes 191 ticks, about 10.5 s
        // of virtual time.
        if (row.timing == Timing::FullTimeout) {
            EXPECT_GE(r.virtual_ns, timeout_end);
        } else if (row.timing == Timing::AtOnce) {
            // The limit is 91 ticks, about 5 s: ample for the wait and the exchange itself, yet
            // far too short for a countdown that ran out. A refusal that first waits for more
            // bytes fails here.
            EXPECT_LT(r.virtual_ns, timeout_end - 100 * TICK_NS);
        }
    }
}

// A stream that the modem interrupts stops at once: after the modem's byte
// has reached the PC, only what was already queued still goes out.
TEST(Download, InterruptedStreamStopsAtOnce) {
    // The byte repeats the value given in the modem options, since the journal is searched for it;
    // the two have to be changed together.
    struct Row {
        const char* modem;
        uint8_t byte;
    } rows[] = {{"fail-loader=25@2000", 25}, {"fail-code=0x41@150000", 0x41}, {"fail-code=24@319000", 24}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.modem);
        Download d = download({"/Q"}, row.modem);
        expect_put_back(d);
        if (!d.modem) continue;
        const modem::Journal& j = d.journal();
        // Searched from the end, because the same value may have gone out earlier, in an answer of
        // the handshake for example. The last one sent is taken as the interrupting byte.
        auto fault =
            std::find_if(j.sent.rbegin(), j.sent.rend(), [&](const modem::SentChar& c) { return c.byte == row.byte; });
        ASSERT_NE(fault, j.sent.rend());
        // The journal holds the start of the character, but the PC has the byte only after its ten
        // bits. At 115200 bits per second that adds 86,805 ns.
        uint64_t at_pc = fault->start_ns + 10ull * 1000000000ull / fault->rate;
        // A heard character is stamped when it is complete, so one that was halfway out at that
        // moment counts too. The places named below add up to 13, and the limit of 14 leaves room
        // for one more.
        size_t after = (size_t)std::count_if(j.heard.begin(), j.heard.end(),
                                             [&](const modem::HeardChar& c) { return c.t_ns > at_pc; });
        // 11 in the ring, one in the holding register, one being shifted out.
        EXPECT_LE(after, 14u);
        EXPECT_EQ(count_of(d.result.out, CALCULATING), 0u);
    }
}

// A refused modem hears the refusal byte on the line, in place of a pass
// number; an accepted one never does.
TEST(Download, RefusedModemHearsTheRefusalByte) {
    // The last row is the counterexample: its handshake succeeds, and the failure at position 0 of
    // the loader stream merely ends the run early.
    struct Row {
        const char* modem;
        bool refused;
    } rows[] = {{"platform=7", true},
                {"country=1", true},
                {"zero=1", true},
                {"short-identity=3", true},
                {"fail-loader=25@0", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.modem);
        Download d = download({"/Q"}, row.modem);
        if (!d.modem) continue;
        const modem::Journal& j = d.journal();
        ASSERT_FALSE(j.passes.empty());
        // Refusal and acceptance are separate fields of the journal, so both are checked: a pass
        // that is neither refused nor accepted fails one of the two lines.
        EXPECT_EQ(j.passes[0].refusal, row.refused);
        EXPECT_EQ(j.passes[0].accepted, !row.refused);
    }
}

// Modems the handshake accepts: the modem code is interrupted at its first
// byte so that only the handshakes count.
TEST(Download, HandshakeAcceptsTheseModems) {
    const char* accepted[] = {
        "country=0xE2",
        "ready=0xe3",
        "ready=0xe4",
        "junk=7",
        "platform=12",
        "platform=2",
        "platform=5",
        "platform=9",
        "last=0xFF",
        "erase-start=0x30",
        // the second handshake takes another platform and country
        "platform=13/7,country=0/0x33",
        "platform=13/0x8D,country=0xE2/0x01,last=1/0x80",
    };
    for (const char* modem : accepted) {
        SCOPED_TRACE(modem);
        // The option added to each row makes the code pass fail at its start, which saves sending
        // the whole modem code for every modem in the list.
        Download d = download({"/Q"}, std::string(modem) + ",fail-code=25@0");
        expect_put_back(d);
        if (!d.modem) continue;
        // Exit code 25 can stand for success here: it is the byte sent in the code stream, so the
        // run must have got through both handshakes and the loader pass first. A refused modem
        // would end with 15, 16 or 18.
        EXPECT_EQ(d.result.exit_code, 25);
        ASSERT_EQ(d.journal().passes.size(), 2u);
        EXPECT_TRUE(d.journal().passes[1].accepted);
    }
}

// The counterpart of the xoff_forever rows, which end with 13: here both streams are held for a
// limited time and must carry on. The flash comparison then shows that no byte of the code was
// lost around the pause.
TEST(Download, PauseShorterThanTheCongestionLimitOnlySlowsTheStream) {
    Download d = download({"/Q"}, "xoff-code=9000@60000,xoff-loader=8000@3000");
    expect_put_back(d);
    ASSERT_TRUE(d.modem);
    EXPECT_EQ(d.result.exit_code, 0);
    EXPECT_TRUE(d.journal().flash_after[1] == prottest::decoded_modem_code());
}

// Quiet runs write only the search, the restart wait and the final message;
// the cursor keeps its shape and no bar is drawn.
TEST(Download, QuietAndVerboseLinesOfAFailingCodePass) {
    Download quiet = download({"/Q"}, "zero=0/1");
    expect_put_back(quiet);
    ASSERT_TRUE(quiet.modem);
    // Compared whole, so any additional line fails. The second search appears because zero=0/1
    // lets the loader pass succeed and spoils only the handshake after the restart.
    EXPECT_EQ(quiet.result.out, "  Looking for modem...\n"
                                "  Waiting for modem to reset...\n"
                                "  Looking for modem...\n" +
                                    error_line(15, "Handshake failed"));
    int marks = 0, empty = 0;
    // The quiet run did send the whole loader, so the missing bar is not due to an early end, but
    // the code stream never began either.
    EXPECT_FALSE(find_bar(quiet.result.screen, marks, empty));
    EXPECT_EQ(quiet.result.screen.cursor_shape, 2) << "a quiet transfer leaves the cursor alone";

    Download verbose = download({"/P"}, "zero=0/1");
    expect_put_back(verbose);
    ASSERT_TRUE(verbose.modem);
    const std::string& out = verbose.result.out;
    // Whatever a verbose run prints before its first search is not part of this test, so the
    // comparison starts there.
    size_t phases = out.find("  Looking for modem...\n");
    // Must stop the test when nothing was found, as substr would throw at that position.
    ASSERT_NE(phases, std::string::npos);
    // The same failure as in the quiet run, now with the erase, transmit and calculating lines of
    // the loader pass and a blank line before the error. No second erase line may appear, since
    // the handshake fails before the code pass gets that far.
    EXPECT_EQ(out.substr(phases), "  Looking for modem...\n"
                                  "  Erasing *FLASH* memory\n"
                                  "  Transmitting Loader...\n"
                                  "  Modem Calculating CRC...\n"
                                  "  Waiting for modem to reset...\n"
                                  "  Looking for modem...\n"
                                  "\n" +
                                      error_line(15, "Handshake failed"));
}

// A file that cannot be opened gives an empty string and no error, so a caller that needs the
// content has to check for that itself.
std::string read_fixture(const std::string& name) {
    std::ifstream f(std::string(ORV_PROTOCOL_FIXTURES) + "/" + name, std::ios::binary);
    // Stream buffer iterators take over every byte, while formatted reading would drop blanks and
    // line ends, which are part of what is compared.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(Download, StandardOutputOfGoodRunsByteForByte) {
    struct Row {
        const char* name;
        const char* mode;
        const char* fixture;
    } rows[] = {{"verbose", "/P", "good_verbose.out"}, {"quiet", "/Q", "good_quiet.out"}};
    RunDir dir("stdout");
    // Written once before the loop, so the verbose and the quiet run work through the same
    // configuration file, and their expected outputs differ only by mode.
    dir.write("hvn.cfg", read_fixture("hvn.cfg"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string expected = read_fixture(row.fixture);
        // Stops at a missing or empty fixture, so that it shows up as such and not as a difference
        // in the program's output.
        ASSERT_FALSE(expected.empty());
        Download d = download({row.mode}, "", dir.path());
        expect_put_back(d);
        EXPECT_EQ(d.result.exit_code, 0);
        EXPECT_EQ(d.result.out, expected);
        int marks = 0, empty = 0;
        // Ties the bar to the mode in both directions: it must be there with /P and must not be
        // there with /Q. The screen is checked separately from the output text compared above.
        EXPECT_EQ(find_bar(d.result.screen, marks, empty), std::string(row.mode) == "/P");
    }
}

} // namespace
