// The modelled screen, the console output services, standard output and
// the real-terminal rendering.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/sim/machine.h"
#include "platform/sim/screen.h"
#include "host/terminal/standard_output.h"
#include "host/terminal/terminal.h"
#include "base/console.h"
#include "tests/support/pty.h"

namespace {

// Writes characters through the teletype call, the console services and C standard output, then
// compares the cells, cursor and attributes of the one modelled screen they share. That screen
// outlives a test, so the fixture resets machine and screen before its tests. Standard output must
// be installed with a target before printing and uninstalled before the results are read. The two
// Terminal tests do without the fixture: one checks plain conversions, the other resets the screen
// itself and reads back what a pseudo-terminal was sent.
class ScreenModel : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine_reset(sim::MachineConfig{});
        sim::screen_reset();
    }
    static const sim::Screen& s() { return sim::screen(); }
};

TEST_F(ScreenModel, TeletypeOutput) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
        int column, row;
    };
    // Expected columns and rows count from 0, though the labels speak of column 1 and column 80.
    // For the tab, 'a' fills column 0, the tab moves to 8, 'b' lands there and the cursor ends at
    // 9.
    const Case cases[] = {
        {.what = "plain", .bytes = "abc", .text = "abc", .column = 3, .row = 0},
        {.what = "line end goes to column 1 of the next line",
         .bytes = "ab\ncd",
         .text = "ab\ncd",
         .column = 2,
         .row = 1},
        {.what = "CR", .bytes = "abc\rX", .text = "Xbc", .column = 1, .row = 0},
        {.what = "backspace moves back without erasing", .bytes = "abc\b\bX", .text = "aXc", .column = 2, .row = 0},
        {.what = "backspace stops at column 1", .bytes = "\b\bZ", .text = "Z", .column = 1, .row = 0},
        {.what = "tab to the next stop of 8", .bytes = "a\tb", .text = "a       b", .column = 9, .row = 0},
        {.what = "bell shows nothing", .bytes = "a\ab", .text = "ab", .column = 2, .row = 0},
        {.what = "wrap at column 80",
         .bytes = std::string(80, 'x') + "y",
         .text = std::string(80, 'x') + "\ny",
         .column = 1,
         .row = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture runs once for the whole test, so the screen is reset by hand here; otherwise
        // the second case would start at column 3, behind the first one's "abc".
        SetUp();
        for (char ch : c.bytes) sim::screen_tty((uint8_t)ch);
        EXPECT_EQ(s().text(), c.text);
        EXPECT_EQ(s().column, c.column);
        EXPECT_EQ(s().row, c.row);
    }
}

TEST_F(ScreenModel, ScrollsAtRow25) {
    for (int i = 0; i < 30; ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        for (char ch : line) sim::screen_tty((uint8_t)ch);
    }
    EXPECT_EQ(s().row, 24);
    EXPECT_EQ(s().row_text(0), "line 6");
    EXPECT_EQ(s().row_text(23), "line 29");
    EXPECT_EQ(s().row_text(24), "");
}

TEST_F(ScreenModel, ConsoleServices) {
    console_set_attribute(0x5B);
    // Column comes first and both count from 1, while cells are indexed row first from 0: (20, 1)
    // is cells[0][19].
    console_goto(20, 1);
    console_write("Hi");
    EXPECT_EQ(s().cells[0][19], (sim::Cell{'H', 0x5B}));
    EXPECT_EQ(s().cells[0][20], (sim::Cell{'i', 0x5B}));
    EXPECT_EQ(s().column, 21);
    // A bad coordinate drops the whole call rather than being clamped: row 3 is valid here, yet
    // the row stays 0.
    console_goto(81, 3); // off the screen: ignored
    console_goto(0, 3);
    console_goto(5, 26);
    EXPECT_EQ(s().column, 21);
    EXPECT_EQ(s().row, 0);
    console_goto(80, 25);
    console_put_char('Z');
    // The last cell written: the cursor moves on, which scrolls the screen.
    EXPECT_EQ(s().cells[23][79], (sim::Cell{'Z', 0x5B}));
    EXPECT_EQ(s().column, 0);
    EXPECT_EQ(s().row, 24);
    // 0x0C masked to 3 bits is 4, which turns 0x5B into 0x4B.
    console_set_background(0x0C); // only bits 4-6 change; colour masked to 0..7
    EXPECT_EQ(s().attribute, 0x4B);
    console_set_attribute(0x8F);
    console_set_background(1);
    EXPECT_EQ(s().attribute, 0x9F) << "blink and foreground kept";
    console_set_background(0);
    console_clear();
    EXPECT_EQ(s().text(), "");
    EXPECT_EQ(s().cells[10][10], (sim::Cell{' ', 0x8F}));
    EXPECT_EQ(s().column, 0);
    EXPECT_EQ(s().row, 0);
    console_set_cursor(0);
    EXPECT_EQ(s().cursor_shape, 0);
    console_restore_mode();
    EXPECT_EQ(s().attribute, sim::STARTUP_ATTRIBUTE);
    EXPECT_EQ(s().cursor_shape, 2);
    console_direct_char(0xB0);
    console_direct_char(0xDB);
    EXPECT_EQ(s().cells[0][0].ch, 0xB0);
    EXPECT_EQ(s().cells[0][1].ch, 0xDB);
}

TEST_F(ScreenModel, TeletypeKeepsCellAttributeConsoleWriteSetsIt) {
    console_set_attribute(0x1E);
    console_clear();
    console_set_attribute(0x4F);
    // Teletype output leaves the colour the clear painted, 0x1E; the console write stamps the
    // current 0x4F.
    sim::screen_tty('a');
    console_put_char('b');
    EXPECT_EQ(s().cells[0][0], (sim::Cell{'a', 0x1E}));
    EXPECT_EQ(s().cells[0][1], (sim::Cell{'b', 0x4F}));
}

TEST_F(ScreenModel, RestoreModeGivesStartupAttribute) {
    // The attribute given at reset becomes the one a mode restore returns to, in place of the
    // default.
    sim::screen_reset(0x1F);
    console_set_attribute(0x0E);
    console_restore_mode();
    console_clear();
    EXPECT_EQ(s().attribute, 0x1F);
    EXPECT_EQ(s().cells[3][3].attr, 0x1F);
}

TEST_F(ScreenModel, StandardOutputOnTheConsole) {
    std::string captured;
    host::StdoutTarget t;
    t.capture = &captured;
    host::stdout_install(t);
    std::printf("\nA %d\n", 42);
    std::putchar('x');
    console_put_char('Y'); // direct console output lands after it, in order
    std::printf("z");
    // The final "z" has no line end behind it, so it must have left the stdio buffer by the time
    // this returns. The capture lacks 'Y', which did not pass through standard output.
    host::stdout_uninstall();
    EXPECT_EQ(captured, "\nA 42\nxz");
    EXPECT_EQ(s().text(), "\nA 42\nxYz");
}

TEST_F(ScreenModel, RedirectedStandardOutputIsUnchanged) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    host::StdoutTarget t;
    t.console = false;
    t.host_fd = fds[1];
    host::stdout_install(t);
    std::printf("a\nb\r\x1b\xB0");
    // Uninstall while the pipe is still open, so the printed bytes can reach it; then close the
    // write end, so that an empty pipe gives end of file instead of blocking the read.
    host::stdout_uninstall();
    close(fds[1]);
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    // A failed read returns -1, which as a size would be enormous, so it counts as empty.
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "a\nb\r\x1b\xB0");
    EXPECT_EQ(s().text(), "") << "nothing drawn on the screen";
}

TEST(Terminal, Cp437AndColours) {
    struct Glyph {
        uint8_t c;
        const char* utf8;
    };
    for (Glyph g :
         {Glyph{176, "░"}, {219, "█"}, {178, "▓"}, {196, "─"}, {'A', "A"}, {0x82, "é"}, {0xE1, "ß"}, {0xFE, "■"}}) {
        EXPECT_STREQ(host::cp437_utf8(g.c), g.utf8) << (int)g.c;
    }
    // The default attribute becomes a bare reset, leaving the terminal its own colours.
    EXPECT_EQ(host::attribute_sgr(0x07), "\x1b[0m");
    // PC attributes hold blue in bit 0 and red in bit 2, the SGR colour numbers the reverse.
    // Foreground 0xB is bright plus 3, swapped to 6, giving 96; background 5 reads the same both
    // ways, giving 45.
    EXPECT_EQ(host::attribute_sgr(0x5B), "\x1b[0;96;45m");   // light cyan on magenta
    EXPECT_EQ(host::attribute_sgr(0x4F), "\x1b[0;97;41m");   // white on red
    EXPECT_EQ(host::attribute_sgr(0x0E), "\x1b[0;93;40m");   // yellow on black
    EXPECT_EQ(host::attribute_sgr(0x02), "\x1b[0;32;40m");   // green
    EXPECT_EQ(host::attribute_sgr(0x9C), "\x1b[0;91;44;5m"); // blinking light red on blue
}

TEST(Terminal, RendersScreenChangesOnAPty) {
    testpty::Pty pty({.hold_slave = true});
    ASSERT_TRUE(pty.ok());
    const int slave = pty.slave;
    sim::machine_reset(sim::MachineConfig{});
    sim::screen_reset();
    host::terminal_open(slave, slave);
    ASSERT_TRUE(host::terminal_rendering());
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw: Ctrl-C is a key";
    console_set_cursor(0);
    console_clear();
    console_goto(3, 2);
    console_set_attribute(0x4F);
    console_write("\xB0\xDB");
    console_restore_mode();
    // Closing before the drain puts anything the close itself writes into the collected output.
    host::terminal_close();
    std::string got = pty.drain(50);
    EXPECT_NE(got.find("\x1b[?25l"), std::string::npos);
    EXPECT_NE(got.find("\x1b[2J\x1b[H"), std::string::npos);
    // The escape sequence takes row before column, so console_goto(3, 2) shows up as 2;3. The two
    // code page bytes come out as UTF-8.
    EXPECT_NE(got.find("\x1b[2;3H\x1b[0;97;41m░█"), std::string::npos) << got;
    EXPECT_NE(got.find("\x1b[?25h"), std::string::npos);
    termios after{};
    // The slave descriptor has to outlive terminal_close for its settings to be read again here.
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u) << "terminal put back";
}

} // namespace
