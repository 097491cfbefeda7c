// Run control on its own: the command line, the messages, the usage text
// and the operator screens, on a freshly reset simulated PC (no link, no
// download).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/console_sim.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/machine.h"
#include "platform/sim/screen.h"
#include "host/terminal/key_text.h"
#include "host/terminal/standard_output.h"
#include "run/main.h"
#include "base/console.h"
#include "run/options.h"
#include "run/screens.h"
#include "base/status.h"
#include "run/report.h"
#include "run/usage.h"
#include "tests/run/run_texts.h"

namespace {

// A fresh machine. Standard output is captured (and drawn on the screen)
// only around the call under test, so that the test's own reports are not.
class RunUnit : public ::testing::Test {
protected:
    // The parsed settings live in globals and the simulated machine is shared, so each test starts
    // by putting both back. ConfirmationAnswers also calls this by hand for each row of its table,
    // to drop the keys, cursor position and switches left by the row before.
    void SetUp() override {
        sim::machine_reset(sim::MachineConfig{});
        sim::screen_reset(0x17); // a start-up attribute with a background that shows
        options_load_defaults();
        out.clear();
    }

    // Runs f with standard output sent to out and hands back f's result. The result is kept in a
    // variable before the target is uninstalled, so f must return a value: callers of void
    // functions return 0 from their lambda. Nothing is cleared here; a test that calls this
    // repeatedly clears out itself when it wants one call's text alone.
    template <typename F>
    auto captured(F f) {
        host::StdoutTarget t;
        t.console = true;
        t.capture = &out;
        host::stdout_install(t);
        auto r = f();
        host::stdout_uninstall();
        return r;
    }
    // Goes through captured, though parsing should print nothing, so that the command line table
    // can check that out stayed empty.
    Status parse(const char* a) {
        return captured([&] { return parse_option(a); });
    }
    // As the run does: the switch, then the screen it asked for.
    Status parse_and_show(const char* a) {
        // The status returned is the parser's, while show_asked_screen runs whatever that status
        // was. A switch that asks for no screen must therefore leave the display alone, which
        // AboutWordNeedsAllThreeLetters checks.
        return captured([&] {
            Status s = parse_option(a);
            show_asked_screen();
            return s;
        });
    }

    // Queues keys written in the notation of host::parse_keys. Pass false for end_with_n to leave
    // the input open, as the tests do that count the keys in the BIOS buffer.
    void type(const std::string& keys, bool end_with_n = true) {
        std::vector<sim::Keystroke> k;
        std::string error;
        // A failed ASSERT leaves only this helper, not the test that called it, so after
        // unreadable keys the test goes on with nothing typed.
        ASSERT_TRUE(host::parse_keys(keys, k, error)) << error;
        sim::keyboard_type(k);
        if (end_with_n) sim::keyboard_end_of_input();
    }

    std::string out;
};

// Every argument is copied so that its NUL is the last readable byte before
// an inaccessible page: a read past the end faults instead of passing.
class GuardedText {
public:
    // Maps four pages and closes the last one, which leaves three pages for text. With 4096-byte
    // pages that is 12288 bytes, enough for the longest argument in the table: 9001 characters and
    // a NUL.
    GuardedText() {
        page_ = (size_t)sysconf(_SC_PAGESIZE);
        base_ = (char*)mmap(nullptr, page_ * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mprotect(base_ + page_ * 3, page_, PROT_NONE);
    }
    ~GuardedText() { munmap(base_, page_ * 4); }
    // Every call writes against the same end of the same area, so a pointer from an earlier call
    // must not be used after the next one. Returns null when the text and its NUL do not fit in
    // three pages.
    const char* place(const std::string& s) {
        if (s.size() + 1 > page_ * 3) return nullptr;
        // Aligns the text to the end, not the start. With 4096-byte pages, "/?" takes 3 bytes at
        // offsets 12285 to 12287, and offset 12288 is the first that faults.
        char* p = base_ + page_ * 3 - (s.size() + 1);
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }

private:
    size_t page_;
    char* base_;
};

// A snapshot of the settings that the switches change, taken from port_settings and run_options.
// Rates are held in hundreds of bit/s, and in the rows below rate_hundreds times divisor is 1152:
// 576 with 2, 96 with 12. The order of the members matters, because the designated initializers
// must follow it.
struct Fields {
    uint8_t com_port, irq;
    uint16_t base_address;
    int16_t rate_hundreds;
    uint8_t divisor;
    int16_t verbose, skip_confirm;
    int screen;
};

Fields fields() {
    return {.com_port = port_settings.com_port,
            .irq = port_settings.irq,
            .base_address = port_settings.base_address,
            .rate_hundreds = port_settings.rate_hundreds,
            .divisor = port_settings.divisor,
            .verbose = run_options.verbose,
            .skip_confirm = run_options.skip_confirm,
            .screen = run_options.screen};
}

// Turns a snapshot into one line of text, so that a single comparison covers all the fields and a
// failure shows them side by side.
std::string show(const Fields& f) {
    char b[160];
    std::snprintf(b, sizeof b, "com %u irq %u base 0x%X rate %d div %u verbose %d skip %d screen %d", f.com_port, f.irq,
                  f.base_address, f.rate_hundreds, f.divisor, f.verbose, f.skip_confirm, f.screen);
    return b;
}

// Written out by hand, not read from options_load_defaults, so that a changed default fails the
// table instead of moving the expectation with it.
constexpr Fields DEFAULTS = {.com_port = 2,
                             .irq = 3,
                             .base_address = 0x2F8,
                             .rate_hundreds = 576,
                             .divisor = 2,
                             .verbose = 1,
                             .skip_confirm = 0,
                             .screen = 0};
// The numbers the screens are recorded as, written apart from the parser's.
constexpr int USAGE_SCREEN = 1;
constexpr int ABOUT_SCREEN = 2;

// Returns a changed copy; a negative argument keeps the field, which leaves 0 usable as a real
// value, as "/A=0" needs. The table expects com 5 once an /I or /A switch has been accepted, even
// the empty "/A=" that keeps the address, although "/C=5" itself is refused.
Fields with(Fields f, int com, int irq, int base) {
    if (com >= 0) f.com_port = (uint8_t)com;
    if (irq >= 0) f.irq = (uint8_t)irq;
    if (base >= 0) f.base_address = (uint16_t)base;
    return f;
}
// Both numbers are given by the caller and the divisor is not worked out here, so a row states the
// pair it expects from the parser.
Fields rate(Fields f, int16_t hundreds, uint8_t divisor) {
    f.rate_hundreds = hundreds;
    f.divisor = divisor;
    return f;
}
Fields asks(Fields f, int screen) {
    f.screen = screen;
    return f;
}
// The defaults are 1 and 0: "/Quiet" is expected to give 0, 0 and "/Pause" 1, 1.
Fields opts(Fields f, int16_t verbose, int16_t skip) {
    f.verbose = verbose;
    f.skip_confirm = skip;
    return f;
}

// One command line and what must hold after it. When looked_at is smaller than the number of
// arguments, the row also shows that the rest were not parsed.
struct ParseCase {
    std::vector<std::string> args;
    Status status; // of the last argument looked at
    Fields after;
    size_t looked_at; // arguments handed to parse_option
};

// Walks the arguments as the run does: left to right, up to the first
// result that is not ST_CONTINUE.
TEST_F(RunUnit, CommandLineTable) {
    // Only the low 16 bits of a hexadecimal address are kept, so 5000 digits f and a final 1 must
    // leave 0xFFF1. The length also shows that the digits are not gathered in a small buffer.
    const std::string long_hex = "/A=" + std::string(5000, 'f') + "1";
    // The rows fix several rules. A rate is told by its first two digits: "11" means 115200 and
    // "5799" means 57600, while "9" alone is refused. "/C" sets port, IRQ and address together, so
    // the order counts: "/C=3 /I=2" ends with IRQ 2, "/I=2 /C=3" with IRQ 4. A refused argument
    // leaves the settings as they were, including what earlier arguments set.
    const std::vector<ParseCase> cases = {
        {{}, ST_CONTINUE, DEFAULTS, 0},
        {{"/c=1"}, ST_CONTINUE, with(DEFAULTS, 1, 4, 0x3F8), 1},
        {{"/C=2"}, ST_CONTINUE, DEFAULTS, 1},
        {{"/C=3"}, ST_CONTINUE, with(DEFAULTS, 3, 4, 0x3E8), 1},
        {{"/C=4xyz"}, ST_CONTINUE, with(DEFAULTS, 4, 3, 0x2E8), 1},
        {{"/C=0"}, ST_UNSUPPORTED_PORT, DEFAULTS, 1},
        {{"/C=5"}, ST_UNSUPPORTED_PORT, DEFAULTS, 1},
        {{"/C="}, ST_UNSUPPORTED_PORT, DEFAULTS, 1},
        {{"/C"}, ST_SYNTAX_C, DEFAULTS, 1},
        {{"/C1"}, ST_SYNTAX_C, DEFAULTS, 1},
        {{"/I=6"}, ST_UNSUPPORTED_IRQ, DEFAULTS, 1},
        {{"/I=1"}, ST_UNSUPPORTED_IRQ, DEFAULTS, 1},
        {{"/I="}, ST_UNSUPPORTED_IRQ, DEFAULTS, 1},
        {{"/I=7"}, ST_CONTINUE, with(DEFAULTS, 5, 7, -1), 1},
        {{"/i=5"}, ST_CONTINUE, with(DEFAULTS, 5, 5, -1), 1},
        {{"/I"}, ST_SYNTAX_I, DEFAULTS, 1},
        {{"/I7"}, ST_SYNTAX_I, DEFAULTS, 1},
        {{"/B=9600"}, ST_CONTINUE, rate(DEFAULTS, 96, 12), 1},
        {{"/b=19200"}, ST_CONTINUE, rate(DEFAULTS, 192, 6), 1},
        {{"/B=38400"}, ST_CONTINUE, rate(DEFAULTS, 384, 3), 1},
        {{"/B=115200"}, ST_CONTINUE, rate(DEFAULTS, 1152, 1), 1},
        {{"/B=11"}, ST_CONTINUE, rate(DEFAULTS, 1152, 1), 1},
        {{"/B=9600", "/B=57"}, ST_CONTINUE, DEFAULTS, 2},
        {{"/B=9600", "/B=5799"}, ST_CONTINUE, DEFAULTS, 2},
        {{"/B=9"}, ST_UNSUPPORTED_RATE, DEFAULTS, 1},
        {{"/B=1"}, ST_UNSUPPORTED_RATE, DEFAULTS, 1},
        {{"/B="}, ST_UNSUPPORTED_RATE, DEFAULTS, 1},
        {{"/B=2400"}, ST_UNSUPPORTED_RATE, DEFAULTS, 1},
        {{"/B"}, ST_SYNTAX_B, DEFAULTS, 1},
        {{"/B9600"}, ST_SYNTAX_B, DEFAULTS, 1},
        {{"/A=3e8"}, ST_CONTINUE, with(DEFAULTS, 5, -1, 0x3E8), 1},
        {{"/A=12345"}, ST_CONTINUE, with(DEFAULTS, 5, -1, 0x2345), 1},
        {{"/A=123456789"}, ST_CONTINUE, with(DEFAULTS, 5, -1, 0x6789), 1},
        {{long_hex}, ST_CONTINUE, with(DEFAULTS, 5, -1, 0xFFF1), 1},
        {{"/A=0"}, ST_CONTINUE, with(DEFAULTS, 5, -1, 0), 1},
        {{"/A="}, ST_CONTINUE, with(DEFAULTS, 5, -1, -1), 1},
        {{"/A=0x3F8"}, ST_NON_HEX_NUMBER, DEFAULTS, 1},
        {{"/A=2G8"}, ST_NON_HEX_NUMBER, DEFAULTS, 1},
        {{"/A=3F8 "}, ST_NON_HEX_NUMBER, DEFAULTS, 1},
        {{"/A"}, ST_SYNTAX_A, DEFAULTS, 1},
        {{"/A3F8"}, ST_SYNTAX_A, DEFAULTS, 1},
        {{"/C=3", "/I=2"}, ST_CONTINUE, with(DEFAULTS, 5, 2, 0x3E8), 2},
        {{"/I=2", "/C=3"}, ST_CONTINUE, with(DEFAULTS, 3, 4, 0x3E8), 2},
        {{"/A=3E8", "/I=7", "/C=1"}, ST_CONTINUE, with(DEFAULTS, 1, 4, 0x3F8), 3},
        {{"/C=1", "/A=100"}, ST_CONTINUE, with(DEFAULTS, 5, 4, 0x100), 2},
        {{"/Quiet"}, ST_CONTINUE, opts(DEFAULTS, 0, 0), 1},
        {{"/Pause"}, ST_CONTINUE, opts(DEFAULTS, 1, 1), 1},
        {{"/q", "/p", "/B=19", "/C=4"}, ST_CONTINUE, rate(opts(with(DEFAULTS, 4, 3, 0x2E8), 0, 1), 192, 6), 4},
        {{"/U"}, ST_DONE, DEFAULTS, 1},
        {{"/Uabc"}, ST_DONE, DEFAULTS, 1},
        {{"/uk"}, ST_DONE, DEFAULTS, 1},
        {{"/U", "/C=9"}, ST_DONE, DEFAULTS, 1},
        {{"/UKX"}, ST_DONE, asks(DEFAULTS, ABOUT_SCREEN), 1},
        {{"/ukxtra", "/C=9"}, ST_DONE, asks(DEFAULTS, ABOUT_SCREEN), 1},
        {{"/?"}, ST_DONE, asks(DEFAULTS, USAGE_SCREEN), 1},
        {{"/C=1", "/?x", "/Q"}, ST_DONE, asks(with(DEFAULTS, 1, 4, 0x3F8), USAGE_SCREEN), 2},
        {{"/"}, ST_UNKNOWN_PARAMETER, DEFAULTS, 1},
        {{""}, ST_UNKNOWN_PARAMETER, DEFAULTS, 1},
        {{"C=1"}, ST_UNKNOWN_PARAMETER, DEFAULTS, 1},
        {{"-C=1"}, ST_UNKNOWN_PARAMETER, DEFAULTS, 1},
        {{"/X"}, ST_UNKNOWN_PARAMETER, DEFAULTS, 1},
        {{"//C=1"}, ST_UNKNOWN_PARAMETER, DEFAULTS, 1},
        {{"/\xE3=1"}, ST_UNKNOWN_PARAMETER, DEFAULTS, 1},
        {{"/" + std::string(9000, 'x')}, ST_UNKNOWN_PARAMETER, DEFAULTS, 1},
        {{"/C=1", "/X", "/C=3"}, ST_UNKNOWN_PARAMETER, with(DEFAULTS, 1, 4, 0x3F8), 2},
        {{"/C=9", "/?"}, ST_UNSUPPORTED_PORT, DEFAULTS, 1},
    };
    GuardedText guard;
    for (const ParseCase& c : cases) {
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        for (size_t i = 1; i < c.args.size(); ++i) label += " " + c.args[i];
        // Keeps the rows with thousands of characters from flooding the failure messages.
        if (label.size() > 40) label = label.substr(0, 40) + "...";
        SCOPED_TRACE(label);
        options_load_defaults();
        out.clear();
        // The value the row without arguments is judged by, since its loop never runs.
        Status s = ST_CONTINUE;
        size_t looked_at = 0;
        for (const std::string& a : c.args) {
            const char* p = guard.place(a);
            ASSERT_NE(p, nullptr);
            // Counted before parsing, so the argument that stops the walk is included.
            ++looked_at;
            s = parse(p);
            if (s != ST_CONTINUE) break;
        }
        EXPECT_EQ(s, c.status);
        EXPECT_EQ(looked_at, c.looked_at);
        EXPECT_EQ(show(fields()), show(c.after));
        EXPECT_EQ(out, ""); // nothing is printed while parsing
    }
}

TEST_F(RunUnit, UsageSwitchPrintsUsageAndIgnoresTheRest) {
    GuardedText guard;
    for (const char* a : {"/?", "/?xyz"}) {
        options_load_defaults();
        out.clear();
        EXPECT_EQ(parse_and_show(guard.place(a)), ST_DONE) << a;
        EXPECT_EQ(out, orvtest::USAGE_TEXT) << a;
    }
    out.clear();
    // The function is also called directly, with no switch parsed first, and must print the same
    // text and return the same status.
    EXPECT_EQ(captured([] { return show_usage(); }), ST_DONE);
    EXPECT_EQ(out, orvtest::USAGE_TEXT);
}

// The statuses are given as plain numbers, not by their ST_ names, which ties each text to its
// numeric value: renumbering a constant would not carry the expectation along.
TEST_F(RunUnit, EveryStatusPrintsItsMessage) {
    // Ends with two newlines, unlike the one-line messages in the table, which end with one.
    const std::string catch_all = "  ERROR(31) Unknown message encountered\n\n";
    struct Row {
        Status status;
        std::string text;
    };
    // Besides the known messages, the rows cover the unused numbers between them and values
    // outside the range. 256 + 4 has 4 as its low byte, so a lookup that kept only that byte would
    // print the text of status 4 and fail here. -32768 and 32767 are the ends of the signed 16-bit
    // range.
    const std::vector<Row> rows = {
        {1, "Download Aborted by User\n" + std::string(orvtest::USAGE_TEXT)},
        {2, catch_all},
        {3, " OK\n"},
        {4, "  ERROR(04) Unknown parameter in command line\n"},
        {5, "  ERROR(05) Non Hexidecimal number\n"},
        {6, "  ERROR(06) Syntax error in /A\n"},
        {7, "  ERROR(07) Unsupported bit rate\n"},
        {8, "  ERROR(08) Syntax error in /B\n"},
        {9, "  ERROR(09) Unsupported COM port\n"},
        {10, "  ERROR(10) Syntax error in /C\n"},
        {11, "  ERROR(11) Unsupported IRQ number\n"},
        {12, "  ERROR(12) Syntax error in /I\n"},
        {13, "  ERROR(13) Modem not responding\n"},
        {14, "  Handshake complete\n"},
        {15, "  ERROR(15) Handshake failed\n"},
        {16, "  ERROR(16) Modem platform not compatible with ORV\n"},
        {17, catch_all},
        {18, "  ERROR(18) Modem target country not compatible with ORV\n"},
        {19, catch_all},
        {20, "  Modem reports successful download!\n"},
        {21, "  Erasing *FLASH* memory\n"},
        {22, "  Erasure complete!\n"},
        {23, "  Looking for modem\n"},
        {24, "  ERROR(24) Modem reports bad line checksum\n"},
        {25, "  ERROR(25) Modem reports bad CRC\n"},
        {26, "  ERROR(26) Modem reports inter-gap timeout\n"},
        {27, "  ERROR(27) Modem reports block erase error\n"},
        {28, "  ERROR(28) Modem reports write error\n"},
        {29, "  ERROR(29) Modem reports bad programming voltage\n"},
        {30, "  ERROR(30) Modem code is corrupted\nProgram terminated\n"},
        {31, catch_all},
        {32, catch_all},
        {33, catch_all},
        {0, catch_all},
        {-1, catch_all},
        {-128, catch_all},
        {-32768, catch_all},
        {200, catch_all},
        {256 + 4, catch_all},
        {32767, catch_all},
    };
    for (const Row& r : rows) {
        out.clear();
        // The 0 is there only because captured needs a value to return.
        captured([&] {
            report_status(r.status);
            return 0;
        });
        EXPECT_EQ(out, r.text) << "status " << r.status;
    }
}

// The switches in args are parsed before the question is asked; echoed is the capital letter drawn
// on the screen, whichever case was typed.
struct ConfirmCase {
    std::vector<std::string> args;
    std::string keys;
    Status result;
    char echoed;
};

// The answer is read without echo; only Y or N is drawn, at the cursor,
// after the prompt, and the line is ended on standard output.
TEST_F(RunUnit, ConfirmationAnswers) {
    // Two rows put other keys before the answer, among them escape, enter, extended keys, Ctrl-C
    // and break: each must be passed over without ending the question or counting as a no.
    const std::vector<ConfirmCase> cases = {
        {{}, "y", ST_LOOKING, 'Y'},
        {{}, "Y", ST_LOOKING, 'Y'},
        {{}, "n", ST_ABORTED_BY_USER, 'N'},
        {{}, "N", ST_ABORTED_BY_USER, 'N'},
        {{}, "{esc}{enter}7 x{f1}{up}y", ST_LOOKING, 'Y'},
        {{}, "\x03{break}n", ST_ABORTED_BY_USER, 'N'},
        {{"/A=3E8"}, "{tab}Y", ST_LOOKING, 'Y'},
    };
    for (const ConfirmCase& c : cases) {
        SCOPED_TRACE(c.keys);
        // A second call within the same test, because the cursor, the screen and any keys left
        // must not carry over between rows.
        SetUp();
        for (const std::string& a : c.args) ASSERT_EQ(parse_option(a.c_str()), ST_CONTINUE);
        type(c.keys);
        EXPECT_EQ(captured([] { return confirm_settings(); }), c.result);
        const std::string prompt = orvtest::PROMPT;
        // Also protects the next line: with a shorter text the unsigned subtraction would wrap and
        // substr would throw.
        ASSERT_GE(out.size(), prompt.size() + 1);
        // Only the end is compared, since other text may come before the prompt. The answer letter
        // is missing here on purpose: it shows on the screen but does not pass through standard
        // output.
        EXPECT_EQ(out.substr(out.size() - prompt.size() - 1), prompt + "\n");
        const sim::Screen& s = sim::screen();
        // The prompt stands on the row above the cursor, with the answer after it.
        EXPECT_EQ(s.row_text(s.row - 1), prompt + c.echoed);
        EXPECT_EQ(s.column, 0);
    }
}

// An extended key's second half is its scan code; Alt with the grey plus
// key has scan code 0x4E, the code of the letter N, and must not answer.
TEST_F(RunUnit, ExtendedKeyIsNoAnswer) {
    // Built by hand with only the scan code and Alt set, leaving the character at its default. If
    // the scan code were taken for a letter, the result would be ST_ABORTED_BY_USER; the y queued
    // behind it gives ST_LOOKING instead.
    sim::Keystroke alt_plus;
    alt_plus.scan = 0x4E;
    alt_plus.alt = true;
    std::vector<sim::Keystroke> keys = {alt_plus};
    std::vector<sim::Keystroke> y;
    std::string error;
    ASSERT_TRUE(host::parse_keys("y", y, error));
    keys.insert(keys.end(), y.begin(), y.end());
    sim::keyboard_type(keys);
    sim::keyboard_end_of_input();
    EXPECT_EQ(captured([] { return confirm_settings(); }), ST_LOOKING);
}

// The about screen, seen while it waits for its key, and after it.
TEST_F(RunUnit, AboutScreen) {
    GuardedText guard;
    // A copy, not a reference, because the screen is cleared again before the call under test
    // returns.
    sim::Screen shown;
    bool taken = false;
    // The call below returns only after its key, so the look at the screen has to be scheduled
    // first. It comes one simulated second from now and the key after two, which places it while
    // the screen is waiting.
    sim::schedule_at(sim::now_ns() + 1000000000ull, [&] {
        shown = sim::screen();
        taken = true;
    });
    std::vector<sim::Keystroke> k;
    std::string error;
    ASSERT_TRUE(host::parse_keys("{f2}", k, error)); // an extended key: both halves go
    sim::keyboard_type_at(sim::now_ns() + 2000000000ull, k[0]);
    EXPECT_EQ(parse_and_show(guard.place("/ukXtra")), ST_DONE);
    // Without this, a screen that returned early would leave shown empty and the checks below
    // would fail for a misleading reason.
    ASSERT_TRUE(taken);
    EXPECT_EQ(out, "");
    // Copied before show_banner runs below, since captured output is drawn on the same simulated
    // screen and would spoil the checks of what the about screen left behind.
    const sim::Screen after = sim::screen();

    // Columns and rows count from 1 here, while the cells and row_text count from 0: column 20,
    // row 1 is cells[0][19].
    struct Text {
        int column, row;
        uint8_t attr;
        std::string text;
    };
    std::string notice;
    captured([] {
        show_banner();
        return 0;
    }); // its second line is the notice line shown here too
    {
        // The banner opens with a newline, so the search starts at index 1 and finds the end of
        // the title. The title has 33 characters, which puts that newline at 34 and the notice at
        // 35.
        size_t a = out.find('\n', 1) + 1;
        notice = out.substr(a, out.find('\n', a) - a);
    }
    const std::vector<Text> fixed = {
        {20, 1, 0x5B, "Halvane Modem Software Downloader"},
        {33, 2, 0x4F, " Version 1.00 "},
        {8, 4, 0x0F, notice},
        {2, 25, 0x0F, "Hit any key..."},
    };
    for (const Text& t : fixed) {
        SCOPED_TRACE(t.text);
        ASSERT_FALSE(t.text.empty());
        for (size_t i = 0; i < t.text.size(); ++i) {
            const sim::Cell& c = shown.cells[t.row - 1][t.column - 1 + (int)i];
            EXPECT_EQ(c.ch, (uint8_t)t.text[i]) << i;
            EXPECT_EQ(c.attr, t.attr) << i;
        }
        // The whole row is compared, so stray text on either side fails too. Trailing blanks are
        // cut from the expectation, as in " Version 1.00 ", whose last blank is checked only
        // through its cell above.
        std::string row = std::string((size_t)t.column - 1, ' ') + t.text;
        EXPECT_EQ(shown.row_text(t.row - 1), row.substr(0, row.find_last_not_of(' ') + 1));
    }
    // The credit lines: text from column 8 in their colours.
    for (auto [row, attr] : {std::pair{7, 0x0E}, {9, 0x02}, {11, 0x0C}}) {
        SCOPED_TRACE(row);
        std::string text = shown.row_text(row - 1);
        // Makes sure there is text to look at before text[7] is read.
        ASSERT_GT(text.size(), 20u);
        EXPECT_EQ(text.substr(0, 7), "       ");
        EXPECT_NE(text[7], ' ');
        for (size_t col = 7; col < text.size(); ++col) EXPECT_EQ(shown.cells[row - 1][col].attr, attr) << col;
    }
    // Everything else was cleared on black, keeping the foreground.
    for (int row : {2, 4, 5, 11, 23}) EXPECT_EQ(shown.row_text(row), "") << row;
    // The start-up attribute 0x17 without its background is 0x07. This is why SetUp chooses a
    // coloured background: on black the two would be equal and the check would show nothing.
    EXPECT_EQ(shown.cells[23][0].attr, 0x07);

    EXPECT_EQ(after.text(), "");
    for (int row = 0; row < sim::SCREEN_ROWS; ++row)
        for (int col = 0; col < sim::SCREEN_COLUMNS; ++col)
            ASSERT_EQ(after.cells[row][col].attr, 0x17) << row << "," << col;
    EXPECT_EQ(after.attribute, 0x17);
    EXPECT_EQ(after.column, 0);
    EXPECT_EQ(after.row, 0);
    // Shows that the screen went through a mode set; the words that ask for no about screen must
    // leave this count at 0.
    EXPECT_GE(after.mode_sets, 1u);
    // The extended key was taken whole, so no half of it remains to answer a later question.
    EXPECT_EQ(sim::bios_key_count(), 0u);
}

TEST_F(RunUnit, AboutWordNeedsAllThreeLetters) {
    GuardedText guard;
    // A bait: an about screen shown by mistake would take this key, and the count at the end would
    // drop to 0.
    type("x", false);
    // Typed keys reach the BIOS buffer as simulated time passes, so the test waits, for one
    // simulated second at most, until the key is there.
    ASSERT_TRUE(sim::run_until([] { return sim::bios_key_count() == 1; }, 1000000000ull));
    // The words stop short, have a wrong third letter, or swap the last two. 0xCB is the letter K
    // with its top bit set, which a comparison that dropped that bit would accept.
    for (const char* a : {"/U", "/UK", "/uKy", "/UXK", "/U\xCBX"}) {
        EXPECT_EQ(parse_and_show(guard.place(a)), ST_DONE) << a;
        EXPECT_EQ(sim::screen().mode_sets, 0u) << a;
        EXPECT_EQ(sim::screen().text(), "") << a;
    }
    EXPECT_EQ(sim::bios_key_count(), 1u); // no key was waited for or taken
}

TEST_F(RunUnit, BannerLines) {
    captured([] {
        show_banner();
        return 0;
    });
    ASSERT_EQ(out.rfind("\nHalvane Modem Software Downloader\n", 0), 0u);
    // The first newline ends the notice line and the second makes the empty line after it.
    const std::string tail = "\n\nValidation sequence started...\n";
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // Exactly one notice line between them, not empty.
    std::string middle = out.substr(35, out.size() - 35 - tail.size() + 1);
    // The text cut out above starts at index 35, after the opening newline, the 33 characters of
    // the title and its newline. The + 1 takes in the first newline of tail, so more than 2 means
    // a notice of at least two characters.
    EXPECT_GT(middle.size(), 2u);
    EXPECT_EQ(middle.find('\n'), middle.size() - 1);
}

} // namespace

namespace {

// A Ctrl-C at the head of the buffer makes DOS call the break handler,
// which takes every key behind it, extended ones whole, and lets the
// program go on.
TEST_F(RunUnit, IgnoreBreakEmptiesTheKeyBuffer) {
    console_set_break_handler(ignore_break);
    // The literal is split because a hexadecimal escape takes all the hexadecimal digits that
    // follow: unsplit, a and b would become part of it.
    type("\x03"
         "ab{f3}cd",
         false);
    // Six keys, with F3 counted once. All must be in the buffer before the break is noticed, or
    // those arriving later would escape the emptying and the last check would fail.
    ASSERT_TRUE(sim::run_until([] { return sim::bios_key_count() == 6; }, 1000000000ull));
    // Asking whether a key waits is what makes DOS notice the Ctrl-C. The answer is no, because
    // the handler has emptied the buffer by then.
    EXPECT_FALSE(console_key_waiting());
    EXPECT_EQ(sim::dos_break_handler_calls(), 1u);
    EXPECT_EQ(sim::bios_key_count(), 0u);
}

} // namespace
