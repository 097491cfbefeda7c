// DOS and text-console services on real DOS: break handling and key input
// through DOS (INT 21h), the screen through the BIOS (INT 10h), which
// writes to the display whatever standard output is redirected to.
#include "base/console.h"

#include "platform/dos/dos.h"
#include "platform/dos/entry.h"

BreakHandler dos_break_handler;

namespace {

enum : uint8_t { BREAK_VECTOR = 0x23 };

struct TextScreen {
    uint8_t startup_mode;
    uint8_t startup_rows; // 43 or 50 on an EGA or VGA with its 8-line font
    uint8_t startup_char_height;
    uint8_t startup_attribute;
    uint16_t startup_cursor; // start and end scan lines, as the BIOS gave them
    uint8_t attribute;
    uint8_t page;
};

TextScreen screen;
BreakHandler program_break_handler;
bool in_break_handler;

// The break handler empties the keyboard while a key waits: the endless N
// at the end of an input file is not offered to it.
int break_handler_call() {
    in_break_handler = true;
    int go_on = program_break_handler();
    in_break_handler = false;
    return go_on;
}

enum : uint16_t { STDIN_HANDLE = 0 };
enum : uint8_t { END_OF_INPUT_KEY = 'N' };

enum : uint16_t { DEVICE_INFO_DEVICE = 0x80, DEVICE_INFO_NUL = 0x04 };

// Standard input redirected from a file, and nothing left of it, or from
// NUL, which never has anything. DOS's key calls would then give nothing a
// program can trust, or wait for ever.
bool input_file_ended() {
    DosRegs info = {.ax = 0x4400, .bx = STDIN_HANDLE};
    dos_call(info);
    if (info.carry) return false;
    if (info.dx & DEVICE_INFO_DEVICE) return (info.dx & DEVICE_INFO_NUL) != 0; // other devices: keys come as typed
    DosRegs status = {.ax = 0x4406, .bx = STDIN_HANDLE};
    dos_call(status);
    return !status.carry && (uint8_t)status.ax == 0;
}

// The BIOS data area's record of the screen size.
uint8_t screen_columns() { return far_read_byte(0x0040, 0x004A); }
uint8_t char_height() { return far_read_byte(0x0040, 0x0085); }
uint8_t screen_rows() {
    uint8_t last_row = far_read_byte(0x0040, 0x0084); // 0 on BIOSes that keep no count
    return last_row ? (uint8_t)(last_row + 1) : 25;
}

void cursor_position(uint8_t& column, uint8_t& row) {
    DosRegs r = {.ax = 0x0300, .bx = (uint16_t)(screen.page << 8)};
    bios_video(r);
    column = (uint8_t)r.dx;
    row = (uint8_t)(r.dx >> 8);
}

void set_cursor_position(uint8_t column, uint8_t row) {
    DosRegs r = {.ax = 0x0200, .bx = (uint16_t)(screen.page << 8), .dx = (uint16_t)(row << 8 | column)};
    bios_video(r);
}

void write_at_cursor(uint8_t c) {
    uint8_t column, row;
    cursor_position(column, row);
    DosRegs r = {.ax = (uint16_t)(0x0900 | c), .bx = (uint16_t)(screen.page << 8 | screen.attribute), .cx = 1};
    bios_video(r);
    column++;
    if (column >= screen_columns()) {
        column = 0;
        if (row + 1 < screen_rows()) row++;
    }
    set_cursor_position(column, row);
}

} // namespace

void console_start(void) {
    DosRegs mode = {.ax = 0x0F00};
    bios_video(mode);
    screen.startup_mode = (uint8_t)(mode.ax & 0x7F);
    screen.page = (uint8_t)(mode.bx >> 8);
    screen.startup_rows = screen_rows();
    screen.startup_char_height = char_height();
    DosRegs cell = {.ax = 0x0800, .bx = (uint16_t)(screen.page << 8)};
    bios_video(cell);
    screen.startup_attribute = (uint8_t)(cell.ax >> 8);
    screen.attribute = screen.startup_attribute;
    DosRegs cursor = {.ax = 0x0300, .bx = (uint16_t)(screen.page << 8)};
    bios_video(cursor);
    screen.startup_cursor = cursor.cx;
}

bool console_break_checking(void) {
    DosRegs r = {.ax = 0x3300};
    dos_call(r);
    return (uint8_t)r.dx != 0;
}

void console_set_break_checking(bool on) {
    DosRegs r = {.ax = 0x3301, .dx = (uint16_t)(on ? 1 : 0)};
    dos_call(r);
}

void console_set_break_handler(BreakHandler handler) {
    program_break_handler = handler;
    dos_break_handler = handler ? break_handler_call : nullptr;
    uint16_t offset = near_offset((const void*)dos_break_entry);
    __asm__ __volatile__("int $0x21" : : "a"((uint16_t)(0x2500 | BREAK_VECTOR)), "d"(offset) : "cc", "memory");
}

// DL = FFh would ask function 06h for input instead.
void console_direct_char(uint8_t c) {
    if (c == 0xFF) c = ' ';
    DosRegs r = {.ax = 0x0600, .dx = c};
    dos_call(r);
}

void console_clear(void) {
    DosRegs r = {.ax = 0x0600,
                 .bx = (uint16_t)(screen.attribute << 8),
                 .dx = (uint16_t)((screen_rows() - 1) << 8 | (screen_columns() - 1))};
    bios_video(r);
    set_cursor_position(0, 0);
}

void console_goto(uint8_t column, uint8_t row) {
    if (column < 1 || row < 1 || column > screen_columns() || row > screen_rows()) return;
    set_cursor_position((uint8_t)(column - 1), (uint8_t)(row - 1));
}

void console_set_attribute(uint8_t attribute) { screen.attribute = attribute; }

void console_set_background(uint8_t colour) {
    screen.attribute = (uint8_t)((screen.attribute & 0x8F) | ((colour & 0x07) << 4));
}

void console_write(const char* text) {
    for (const char* p = text; *p; p++) write_at_cursor((uint8_t)*p);
}

void console_put_char(char c) { write_at_cursor((uint8_t)c); }

// The normal cursor is the one found at start, whatever shape the operator
// or a driver had given it. Some BIOSes hang on the cursor call unless AL
// holds the current mode.
void console_set_cursor(uint8_t shape) {
    uint16_t lines = 0x2000; // start line with bit 5 set: no cursor
    if (shape != 0) lines = screen.startup_cursor;
    DosRegs mode = {.ax = 0x0F00};
    bios_video(mode);
    DosRegs r = {.ax = (uint16_t)(0x0100 | (mode.ax & 0x7F)), .cx = lines};
    bios_video(r);
}

// Setting the mode gives its 25 rows and its default cursor; a start-up
// screen of 43 or 50 (the 8-line font) or 28 (the 14-line one on a VGA)
// gets its font back, and the cursor its start-up shape.
void console_restore_mode(void) {
    DosRegs r = {.ax = screen.startup_mode};
    bios_video(r);
    if (screen_rows() != screen.startup_rows) {
        uint16_t load = 0;
        if (screen.startup_char_height == 8) load = 0x1112;
        else if (screen.startup_char_height == 14) load = 0x1111;
        if (load != 0) {
            DosRegs font = {.ax = load};
            bios_video(font);
        }
    }
    screen.page = 0;
    screen.attribute = screen.startup_attribute;
    console_set_cursor(CURSOR_NORMAL);
}

bool console_key_waiting(void) {
    if (input_file_ended()) return !in_break_handler;
    DosRegs r = {.ax = 0x0B00};
    dos_call(r);
    return (uint8_t)r.ax != 0;
}

uint8_t console_read_key(void) {
    if (input_file_ended()) return END_OF_INPUT_KEY;
    DosRegs r = {.ax = 0x0700};
    dos_call(r);
    return (uint8_t)r.ax;
}
