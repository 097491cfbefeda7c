// DOS and text-console services used by the run sequence, the operator
// screens and the progress bar. Implemented by each platform.
#pragma once
#include <stdint.h>
#include <stdio.h>

typedef int (*BreakHandler)(void);

// The text cursor's shapes, as console_set_cursor takes them.
enum CursorShape : uint8_t { CURSOR_HIDDEN = 0, CURSOR_NORMAL = 2 };

bool console_break_checking(void); // DOS function 33h, 00h
void console_set_break_checking(bool on);
void console_set_break_handler(BreakHandler handler);
void console_direct_char(uint8_t c); // DOS function 06h
void console_clear(void);
void console_goto(uint8_t column, uint8_t row); // both counted from 1
void console_set_attribute(uint8_t attribute);
void console_set_background(uint8_t colour); // 0..7, bits 4-6 only
void console_write(const char* text);
void console_put_char(char c);
void console_set_cursor(uint8_t shape); // one of the CursorShape values
void console_restore_mode(void);
// DOS functions 0Bh and 07h. When standard input is a file that has
// ended, a key waits and it is N: a prompt read from a file is declined, not
// waited on for ever.
bool console_key_waiting(void);
uint8_t console_read_key(void);
// DOS function 3Dh, for reading in binary: a file opens; a directory, a
// device or a pipe of that name does not, and gives NULL as a missing file does.
FILE* console_open_file(const char* name);
