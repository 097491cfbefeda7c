/*
 * Mirrors the simulated PC's text screen onto a real terminal and puts the terminal's input into
 * raw mode. terminal_open() installs the Renderer as the screen's observer; each screen event then
 * becomes escape sequences and UTF-8 written through emit(). The single Term, T, records what the
 * terminal was last told, so that only differences are sent. terminal_close(), the exit hook and
 * the signal hook all go through restore_now().
 */
#include "host/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "host/ending.h"
#include "platform/sim/screen.h"

namespace sim {

namespace {

// Indexed by the code page 437 byte. Codes 1 to 31 have printable glyphs here, so a control code
// in a screen cell never reaches the terminal as one.
const char* const GLYPHS[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

// The 16 text colours in the order of the attribute bits, as ANSI colour numbers.
const int ANSI_OF[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Term {
    int out_fd = -1;
    int in_fd = -1;
    bool raw = false;
    termios saved{};
    bool rendering = false;
    int col = 0;
    int row = 0;
    bool known = false;     // the terminal's cursor is where col/row say
    int attr = -1;          // attribute the terminal is set to (-1: unknown)
    bool cursor_hidden = false;
    bool handlers = false;
    const char* line_end = "\r\n";   // just "\n" when the tty adds the CR itself
};

// A global because the exit and signal hooks take no arguments.
Term T;

// Goes on after a short write or an interrupted one; at any other failure the rest of the string
// is dropped.
void emit(const std::string& s) {
    if (T.out_fd < 0) return;
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(T.out_fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += (size_t)n;
    }
}

// Screen coordinates start at 0 and the terminal's at 1: column 4, row 2 gives ESC[3;5H.
std::string position(int col, int row) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

class Renderer : public ScreenObserver {
public:
    void cell_written(int col, int row, const Cell& cell) override {
        std::string s;
        if (!T.known || T.col != col || T.row != row) s += position(col, row);
        if (T.attr != cell.attr) {
            s += attribute_sgr(cell.attr);
            T.attr = cell.attr;
        }
        s += cp437_utf8(cell.ch);
        emit(s);
        // After the last column this is one past the edge, which matches no cell, so the next one
        // is placed explicitly and does not depend on how the terminal wraps.
        T.col = col + 1;
        T.row = row;
        T.known = true;
    }
    void cursor_moved(int col, int row) override {
        // Carriage return and backspace are relative, so they hold even while the output still
        // runs from wherever the terminal's cursor stood at the start. The last case is absolute.
        if (T.known && row == T.row && col == 0) emit("\r");
        else if (T.known && row == T.row && col == T.col - 1) emit("\b");
        else if (!T.known || col != T.col || row != T.row) emit(position(col, row));
        T.col = col;
        T.row = row;
        T.known = true;
    }
    void newline() override {
        emit(T.line_end);
        T.col = 0;
        // Read from the screen, not counted up here, so the bottom row needs no rule of its own.
        T.row = screen().row;
        T.known = true;
    }
    void scrolled() override {}
    void cleared(uint8_t attribute) override {
        // The colour goes first because many terminals erase with the current background; ESC[2J
        // need not move the cursor, so ESC[H follows.
        emit(attribute_sgr(attribute) + "\x1b[2J\x1b[H");
        T.attr = attribute;
        T.col = 0;
        T.row = 0;
        T.known = true;
    }
    void cursor_shape(uint8_t shape) override {
        T.cursor_hidden = shape == 0;
        emit(T.cursor_hidden ? "\x1b[?25l" : "\x1b[?25h");
    }
    void mode_restored() override {
        emit("\x1b[0m\x1b[?25h");
        T.attr = STARTUP_ATTRIBUTE;
        T.cursor_hidden = false;
    }
};

Renderer renderer;

// Only async-signal-safe calls: this also runs from a signal handler.
void restore_now() {
    // Calls write() directly: emit() takes a std::string, and building one may allocate, which a
    // signal handler must not do.
    if (T.rendering && T.out_fd >= 0) {
        const char reset[] = "\x1b[0m\x1b[?25h";
        ssize_t ignored = ::write(T.out_fd, reset, sizeof reset - 1);
        (void)ignored;
    }
    if (T.raw) {
        // TCSAFLUSH also discards unread input, so leftover keys do not reach the shell.
        tcsetattr(T.in_fd, TCSAFLUSH, &T.saved);
        T.raw = false;
    }
}

void at_exit() { terminal_close(); }

} // namespace

const char* cp437_utf8(uint8_t c) { return GLYPHS[c]; }

// Bits 0-2 are the text colour, 3 bright, 4-6 the background, 7 blink. For 0x1E, colour 6 maps to
// 3 and is bright, giving 93; background 1 maps to 4, giving 44: ESC[0;93;44m.
std::string attribute_sgr(uint8_t a) {
    if (a == STARTUP_ATTRIBUTE) return "\x1b[0m";
    int fg = ANSI_OF[a & 7];
    int bg = ANSI_OF[(a >> 4) & 7];
    // The leading 0 clears the previous attribute, so a blink does not carry over.
    std::string s = "\x1b[0;";
    s += std::to_string((a & 0x08) ? 90 + fg : 30 + fg);
    s += ";" + std::to_string(40 + bg);
    if (a & 0x80) s += ";5";
    s += "m";
    return s;
}

// Output and input are handled apart: either may be redirected while the other is a terminal. A
// descriptor that is no terminal is left as it is.
void terminal_open(int out_fd, int in_fd) {
    // The hooks go in once, before anything is changed, and stay across a close and reopen.
    if (!T.handlers) {
        T.handlers = true;
        std::atexit(at_exit);
        ending_at_signal(restore_now);
    }
    if (out_fd >= 0 && isatty(out_fd)) {
        T.out_fd = out_fd;
        T.rendering = true;
        // Output starts where the terminal's cursor is, as a DOS program's
        // starts on the line below the prompt; a clear or a goto takes the
        // terminal over from there.
        T.col = screen().column;
        T.row = screen().row;
        T.known = true;
        // No 8-bit attribute equals -1, so the first cell always sends its colours.
        T.attr = -1;
        termios out{};
        bool adds_cr = tcgetattr(out_fd, &out) == 0 && (out.c_oflag & OPOST) && (out.c_oflag & ONLCR);
        T.line_end = adds_cr ? "\n" : "\r\n";
        screen_set_observer(&renderer);
    }
    if (in_fd >= 0 && isatty(in_fd) && tcgetattr(in_fd, &T.saved) == 0) {
        termios raw = T.saved;
        // Without ISIG, Ctrl-C arrives as a byte and raises no signal. The output flags are not
        // touched, so the line end chosen above stays right when both descriptors are one
        // terminal.
        raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= (tcflag_t) ~(IXON | ICRNL | INLCR | BRKINT);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(in_fd, TCSAFLUSH, &raw) == 0) {
            // Recorded only on success, so restore_now() never applies settings that were not
            // replaced.
            T.in_fd = in_fd;
            T.raw = true;
        }
    }
}

void terminal_close() {
    // Has to come before the flags are cleared, since it tests rendering and out_fd. A second
    // close finds both cleared and writes nothing.
    restore_now();
    if (T.rendering) {
        screen_set_observer(nullptr);
        T.rendering = false;
    }
    T.out_fd = -1;
}

bool terminal_rendering() { return T.rendering; }

} // namespace sim
