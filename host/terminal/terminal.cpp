/*
 * Turns events of the modelled screen into ANSI output on a real terminal, and holds the
 * keyboard's tty in raw mode until it is put back. terminal_open fills the one shared Term and
 * registers the renderer as the screen's observer; after that, the renderer compares each written
 * cell or cursor move with the position and attribute recorded there and sends just the
 * difference. Code that writes to the terminal must keep that record true, as terminal_say does by
 * redrawing the current row. terminal_close, also run at exit, resets the terminal before it
 * detaches the observer, while a signal runs the reset alone.
 */
#include "host/terminal/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "host/ending/signal_put_back.h"
#include "platform/sim/screen.h"
#include "tty/write_all.h"

namespace host {

namespace {

// Indexed by the byte, so the order of entries matters. Bytes below 0x20 and 0x7F have pictures
// here, so a cell holding 0x07 draws a bullet and does not ring the bell.
const char* const GLYPHS[256] = {
    " ", "☺", "☻", "♥", "♦",  "♣", "♠", "•", "◘", "○", "◙", "♂", "♀",  "♪",      "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
    "▬", "↨", "↑", "↓", "→",  "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",      "$", "%", "&", "'", "(", ")", "*", "+",
    ",", "-", ".", "/", "0",  "1", "2", "3", "4", "5", "6", "7", "8",  "9",      ":", ";", "<", "=", ">", "?", "@", "A",
    "B", "C", "D", "E", "F",  "G", "H", "I", "J", "K", "L", "M", "N",  "O",      "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\\", "]", "^", "_", "`", "a", "b", "c", "d",  "e",      "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z",  "{",      "|", "}", "~", "⌂", "Ç", "ü", "é", "â",
    "ä", "à", "å", "ç", "ê",  "ë", "è", "ï", "î", "ì", "Ä", "Å", "É",  "æ",      "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö",
    "Ü", "¢", "£", "¥", "₧",  "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª",  "º",      "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤",  "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝",  "╜",      "╛", "┐", "└", "┴", "┬", "├", "─", "┼",
    "╞", "╟", "╚", "╔", "╩",  "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥",  "╙",      "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█",
    "▄", "▌", "▐", "▀", "α",  "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ",      "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷",  "≈", "°", "∙", "·", "√", "ⁿ", "²", "■",  "\u00a0",
};

// The 16 text colours in the order of the attribute bits, as ANSI colour numbers.
const int ANSI_OF[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What is known of the real terminal, as opposed to the modelled screen. A stale col, row or attr
// makes the renderer leave out a sequence that is needed, and text lands in the wrong place or
// colour.
struct Term {
    int out_fd = -1;
    int in_fd = -1;
    bool raw = false;
    termios saved{};
    bool rendering = false;
    int col = 0;
    int row = 0;
    bool known = false; // the terminal's cursor is where col/row say
    int attr = -1;      // attribute the terminal is set to (-1: unknown)
    bool cursor_hidden = false;
    bool handlers = false;
    const char* line_end = "\r\n"; // just "\n" when the tty adds the CR itself
};

Term terminal;

void emit(const std::string& s) {
    if (terminal.out_fd < 0) return;
    tty::write_all(terminal.out_fd, s.data(), s.size());
}

// ANSI counts from 1 and the model from 0: column 0, row 0 gives ESC[1;1H.
std::string position(int col, int row) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// Has no state of its own; its static lifetime keeps the observer pointer valid for as long as the
// screen holds it.
class Renderer : public sim::ScreenObserver {
public:
    // A run of cells in one colour goes out as bare text: after column 4 the record says 5, so the
    // cell at 5 needs no positioning.
    void cell_written(int col, int row, const sim::Cell& cell) override {
        std::string s;
        if (!terminal.known || terminal.col != col || terminal.row != row) s += position(col, row);
        if (terminal.attr != cell.attr) {
            s += attribute_sgr(cell.attr);
            terminal.attr = cell.attr;
        }
        s += cp437_utf8(cell.ch);
        emit(s);
        terminal.col = col + 1;
        terminal.row = row;
        terminal.known = true;
    }
    void cursor_moved(int col, int row) override {
        // The shortest form wins. From column 12, a move to 0 on the same row sends CR, to 11
        // sends BS, and to 30 the full position.
        if (terminal.known && row == terminal.row && col == 0) emit("\r");
        else if (terminal.known && row == terminal.row && col == terminal.col - 1) emit("\b");
        else if (!terminal.known || col != terminal.col || row != terminal.row) emit(position(col, row));
        terminal.col = col;
        terminal.row = row;
        terminal.known = true;
    }
    void newline() override {
        emit(terminal.line_end);
        terminal.col = 0;
        // Read from the model, not counted up, because on the bottom row a line feed scrolls and
        // the row number stays the same.
        terminal.row = sim::screen().row;
        terminal.known = true;
    }
    void scrolled() override {}
    void cleared(uint8_t attribute) override {
        // The colour goes first, since terminals commonly erase with the current background.
        // ESC[2J leaves the cursor where it was, hence the ESC[H.
        emit(attribute_sgr(attribute) + "\x1b[2J\x1b[H");
        terminal.attr = attribute;
        terminal.col = 0;
        terminal.row = 0;
        terminal.known = true;
    }
    void cursor_shape(uint8_t shape) override {
        terminal.cursor_hidden = shape == 0;
        emit(terminal.cursor_hidden ? "\x1b[?25l" : "\x1b[?25h");
    }
    void mode_restored() override {
        emit("\x1b[0m\x1b[?25h");
        // ESC[0m is what attribute_sgr gives for this attribute, so the record matches what was
        // sent. The position stays valid, as neither sequence moves the cursor.
        terminal.attr = sim::STARTUP_ATTRIBUTE;
        terminal.cursor_hidden = false;
    }
};

Renderer renderer;

// Only async-signal-safe calls: this also runs from a signal handler.
void restore_now() {
    // Uses write directly because emit takes a std::string, which may allocate, and that is not
    // allowed in a signal handler.
    if (terminal.rendering && terminal.out_fd >= 0) {
        const char reset[] = "\x1b[0m\x1b[?25h";
        ssize_t ignored = ::write(terminal.out_fd, reset, sizeof reset - 1);
        (void)ignored;
    }
    if (terminal.raw) {
        // TCSAFLUSH drops keys typed but not yet read, so they do not reach the shell afterwards.
        // Clearing raw makes a second call, such as the one at exit, leave the settings alone.
        tcsetattr(terminal.in_fd, TCSAFLUSH, &terminal.saved);
        terminal.raw = false;
    }
}

void at_exit() { terminal_close(); }

} // namespace

const char* cp437_utf8(uint8_t c) { return GLYPHS[c]; }

// The startup attribute uses the terminal's own default colours. For others the leading 0 clears
// brightness and blink left from before: 0x1E has foreground 6, bright, on background 1, giving
// ESC[0;93;44m, and 0x9E adds ;5 for blink.
std::string attribute_sgr(uint8_t a) {
    if (a == sim::STARTUP_ATTRIBUTE) return "\x1b[0m";
    int fg = ANSI_OF[a & 7];
    int bg = ANSI_OF[(a >> 4) & 7];
    std::string s = "\x1b[0;";
    s += std::to_string((a & 0x08) ? 90 + fg : 30 + fg);
    s += ';';
    s += std::to_string(40 + bg);
    if (a & 0x80) s += ";5";
    s += "m";
    return s;
}

void terminal_open(int out_fd, int in_fd) {
    // Stays set after terminal_close, so opening again does not register the hooks twice.
    if (!terminal.handlers) {
        terminal.handlers = true;
        std::atexit(at_exit);
        put_back_at_signal(restore_now);
    }
    if (out_fd >= 0 && isatty(out_fd)) {
        terminal.out_fd = out_fd;
        terminal.rendering = true;
        // Output starts where the terminal's cursor is, as a DOS program's
        // starts on the line below the prompt; a clear or a goto takes the
        // terminal over from there.
        terminal.col = sim::screen().column;
        terminal.row = sim::screen().row;
        terminal.known = true;
        // No attribute byte equals -1, so the first cell written sends its colours.
        terminal.attr = -1;
        termios out{};
        // With OPOST and ONLCR on, the tty turns LF into CR LF itself, and sending "\r\n" would
        // give a doubled CR.
        bool adds_cr = tcgetattr(out_fd, &out) == 0 && (out.c_oflag & OPOST) && (out.c_oflag & ONLCR);
        terminal.line_end = adds_cr ? "\n" : "\r\n";
        sim::screen_set_observer(&renderer);
    }
    if (in_fd >= 0 && isatty(in_fd) && tcgetattr(in_fd, &terminal.saved) == 0) {
        // Input is handled apart from output, so either may be a pipe. The output flags are left
        // alone: when both descriptors are one tty, changing them would make the line_end chosen
        // above wrong.
        termios raw = terminal.saved;
        raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= (tcflag_t) ~(IXON | ICRNL | INLCR | BRKINT);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // in_fd and raw are recorded on success alone, so restore_now does not touch a tty whose
        // mode was not changed.
        if (tcsetattr(in_fd, TCSAFLUSH, &raw) == 0) {
            terminal.in_fd = in_fd;
            terminal.raw = true;
        }
    }
}

void terminal_close() {
    // Must come first: it tests rendering and out_fd, which are cleared below. A repeated close
    // finds the flags down and sends nothing.
    restore_now();
    if (terminal.rendering) {
        sim::screen_set_observer(nullptr);
        terminal.rendering = false;
    }
    terminal.out_fd = -1;
}

bool terminal_rendering() { return terminal.rendering; }

void terminal_say(const std::string& line) {
    struct stat err_st, out_st;
    // Compares device numbers because standard error and out_fd can be different descriptors for
    // one terminal. If standard error goes elsewhere, the line is written plain and the screen
    // record is untouched.
    const bool shared = terminal.rendering && fstat(2, &err_st) == 0 && fstat(terminal.out_fd, &out_st) == 0 &&
                        err_st.st_rdev == out_st.st_rdev;
    if (!shared) {
        const std::string text = line + "\n";
        tty::write_all(2, text.data(), text.size());
        return;
    }
    // A line of its own: below the cursor's, unless that is still empty.
    const bool fresh_line = terminal.known && terminal.col == 0;
    // With the cursor at column 12, this ends the current line, writes the message and its line
    // end, and the loop then redraws columns 0 to 11, leaving the cursor at 12 again.
    std::string text = "\x1b[0m" + std::string(fresh_line ? "" : terminal.line_end) + line + terminal.line_end;
    const sim::Screen& shown = sim::screen();
    for (int col = 0; col < shown.column; ++col) {
        const sim::Cell& cell = shown.cells[shown.row][col];
        text += attribute_sgr(cell.attr);
        text += cp437_utf8(cell.ch);
    }
    // The colour last sent is that of the last redrawn cell or, with none redrawn, the reset at
    // the start of the text.
    terminal.attr = shown.column ? shown.cells[shown.row][shown.column - 1].attr : sim::STARTUP_ATTRIBUTE;
    terminal.col = shown.column;
    terminal.row = shown.row;
    terminal.known = true;
    tty::write_all(2, text.data(), text.size());
}

} // namespace host
