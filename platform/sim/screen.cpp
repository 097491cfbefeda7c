/*
 * Keeps one text screen in memory and reports changes to at most one observer. Output bytes go
 * first to the control handler and, if not taken there, to the drawing routine, which stores a
 * cell, advances the cursor and wraps through the line feed. That in turn scrolls on the bottom
 * row, so the cursor is back inside the grid after each byte.
 */
#include "platform/sim/screen.h"

namespace sim {

namespace {

Screen text_screen;
ScreenObserver* observer = nullptr;

// Rows move up before the bottom one is blanked, so the fill attribute still comes from the old
// bottom row. line_feed() has set the column to 0 by then.
void scroll_up() {
    for (int r = 1; r < SCREEN_ROWS; ++r)
        for (int c = 0; c < SCREEN_COLUMNS; ++c) text_screen.cells[r - 1][c] = text_screen.cells[r][c];
    // The new line takes the attribute under the cursor, as the BIOS does.
    uint8_t fill =
        text_screen.cells[SCREEN_ROWS - 1][text_screen.column < SCREEN_COLUMNS ? text_screen.column : 0].attr;
    for (int c = 0; c < SCREEN_COLUMNS; ++c) text_screen.cells[SCREEN_ROWS - 1][c] = Cell{' ', fill};
    if (observer) observer->scrolled();
}

void line_feed() {
    text_screen.column = 0;
    if (text_screen.row == SCREEN_ROWS - 1) scroll_up();
    else ++text_screen.row;
    if (observer) observer->newline();
}

// Wrapping is immediate: a byte drawn at column 79 of row 24 scrolls at once and leaves the cursor
// at column 0. An ordinary advance gives no cursor_moved(), so the observer must infer it from
// cell_written().
void draw(uint8_t c, bool keep_attribute) {
    Cell& cell = text_screen.cells[text_screen.row][text_screen.column];
    cell.ch = c;
    if (!keep_attribute) cell.attr = text_screen.attribute;
    if (observer) observer->cell_written(text_screen.column, text_screen.row, cell);
    if (++text_screen.column == SCREEN_COLUMNS) line_feed();
}

bool control(uint8_t c) {
    switch (c) {
    case '\n': line_feed(); return true;
    case '\r':
        text_screen.column = 0;
        if (observer) observer->cursor_moved(text_screen.column, text_screen.row);
        return true;
    // Moves left without erasing, and stops at column 0 rather than going back a row.
    case '\b':
        if (text_screen.column > 0) {
            --text_screen.column;
            if (observer) observer->cursor_moved(text_screen.column, text_screen.row);
        }
        return true;
    case '\a': return true;
    default: return false;
    }
}

} // namespace

std::string Screen::row_text(int r) const {
    std::string s;
    if (r < 0 || r >= SCREEN_ROWS) return s;
    for (int c = 0; c < SCREEN_COLUMNS; ++c) s += (char)cells[r][c].ch;
    size_t end = s.find_last_not_of(' ');
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

std::string Screen::text() const {
    std::string s;
    int last = -1;
    for (int r = 0; r < SCREEN_ROWS; ++r)
        if (!row_text(r).empty()) last = r;
    for (int r = 0; r <= last; ++r) {
        s += row_text(r);
        if (r < last) s += '\n';
    }
    return s;
}

void screen_reset(uint8_t startup_attribute) {
    text_screen = Screen{};
    text_screen.startup_attribute = startup_attribute;
    text_screen.attribute = startup_attribute;
    for (auto& row : text_screen.cells)
        for (Cell& c : row) c = Cell{' ', startup_attribute};
}

const Screen& screen() { return text_screen; }

void screen_set_observer(ScreenObserver* o) { observer = o; }

void screen_tty(uint8_t c) {
    if (control(c)) return;
    if (c == '\t') {
        // Draws at least one blank: from column 5 three, from column 8 eight. Near the right edge
        // the wrap to column 0 ends the loop.
        do draw(' ', true);
        while (text_screen.column % 8 != 0);
        return;
    }
    draw(c, true);
}

void screen_put(uint8_t c) {
    // A tab is not taken by control(), so here it is drawn as a character.
    if (control(c)) return;
    draw(c, false);
}

void screen_clear() {
    for (auto& row : text_screen.cells)
        for (Cell& c : row) c = Cell{' ', text_screen.attribute};
    text_screen.column = 0;
    text_screen.row = 0;
    if (observer) observer->cleared(text_screen.attribute);
}

void screen_goto(int column, int row) {
    if (column < 0 || column >= SCREEN_COLUMNS || row < 0 || row >= SCREEN_ROWS) return;
    text_screen.column = column;
    text_screen.row = row;
    if (observer) observer->cursor_moved(column, row);
}

void screen_set_attribute(uint8_t attribute) { text_screen.attribute = attribute; }

void screen_set_cursor_shape(uint8_t shape) {
    text_screen.cursor_shape = shape;
    if (observer) observer->cursor_shape(shape);
}

void screen_restore_mode() {
    // Setting the mode again: whole screen, normal cursor, start-up colours.
    text_screen.attribute = text_screen.startup_attribute;
    text_screen.cursor_shape = 2;
    ++text_screen.mode_sets;
    if (observer) observer->mode_restored();
}

} // namespace sim
