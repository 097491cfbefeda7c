// The modelled 80x25 colour text screen: a character and an attribute per
// cell, the cursor's position and shape, the mode found at start-up.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr uint8_t STARTUP_ATTRIBUTE = 0x07; // light grey on black

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = STARTUP_ATTRIBUTE;
    bool operator==(const Cell&) const = default;
};

struct Screen {
    Cell cells[SCREEN_ROWS][SCREEN_COLUMNS];
    int column = 0; // cursor, from 0
    int row = 0;
    uint8_t cursor_shape = 2;              // 0 hidden, 2 normal
    uint8_t attribute = STARTUP_ATTRIBUTE; // what console output writes with
    uint8_t startup_attribute = STARTUP_ATTRIBUTE;
    unsigned mode_sets = 0; // times the start-up mode was set again

    // Text of one row (0-based), trailing blanks removed.
    std::string row_text(int r) const;
    // Every row joined with '\n', trailing empty rows removed.
    std::string text() const;
};

// Someone who mirrors the screen elsewhere (the real terminal).
class ScreenObserver {
public:
    virtual ~ScreenObserver() = default;
    virtual void cell_written(int column, int row, const Cell& cell) = 0;
    virtual void cursor_moved(int column, int row) = 0;
    virtual void newline() = 0;  // cursor went to the start of the next line (maybe scrolling)
    virtual void scrolled() = 0; // the model scrolled up one line
    virtual void cleared(uint8_t attribute) = 0;
    virtual void cursor_shape(uint8_t shape) = 0;
    virtual void mode_restored() = 0;
};

// Power-on state: blank in the start-up attribute, cursor home and normal.
void screen_reset(uint8_t startup_attribute = STARTUP_ATTRIBUTE);
const Screen& screen();
void screen_set_observer(ScreenObserver* observer);

// Teletype output (DOS console output): CR, LF, BS, BEL and TAB act, other
// bytes are drawn keeping the cell's attribute.
void screen_tty(uint8_t c);
// Console output at the cursor in the current attribute; CR, LF and BS act.
void screen_put(uint8_t c);
void screen_clear();
void screen_goto(int column, int row); // 0-based; off the screen: ignored
void screen_set_attribute(uint8_t attribute);
void screen_set_cursor_shape(uint8_t shape);
void screen_restore_mode();

} // namespace sim
