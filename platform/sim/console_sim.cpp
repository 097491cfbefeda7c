// DOS console services and break handling on the simulated PC.
#include "base/console.h"

#include <cstdio>
#include <cstdlib>

#include "platform/sim/console_sim.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/machine.h"
#include "platform/sim/screen.h"

namespace sim {

namespace {

struct Dos {
    bool break_checking = true;
    BreakHandler handler = nullptr;
    bool in_handler = false;
    unsigned handler_calls = 0;
    bool have_scan = false; // second half of an extended key for 07h
    uint8_t scan = 0;
};

Dos dos;
InterruptHandler program_terminate = nullptr; // the program's own, run as DOS ends it
std::function<void()> terminate_hook;
bool stdout_redirected = false; // set by whoever installs standard output, not by a machine reset

// INT 23h: the program's handler decides whether the program goes on.
void call_break_handler() {
    ++dos.handler_calls;
    int go_on = 0;
    if (dos.handler) {
        dos.in_handler = true;
        go_on = dos.handler();
        dos.in_handler = false;
    }
    if (!go_on) {
        if (program_terminate) program_terminate();
        if (terminate_hook) terminate_hook();
        std::fprintf(stderr, "orv: ended by Ctrl-Break\n");
        std::exit(1);
    }
}

// Break test of the console input calls: a pending Ctrl-Break, or a Ctrl-C
// at the head of the key buffer, is taken and handed to INT 23h.
void check_break() {
    if (dos.in_handler) return;
    if (bios_break_flag()) {
        bios_clear_break_flag();
        if (bios_key_count() > 0 && bios_key_peek(0) == 0) bios_key_pop();
        call_break_handler();
    } else if (bios_key_count() > 0 && (bios_key_peek(0) & 0xFF) == 0x03) {
        bios_key_pop();
        call_break_handler();
    }
}

} // namespace

void console_reset() {
    dos = Dos{};
    program_terminate = nullptr;
}

bool dos_break_checking() { return dos.break_checking; }
BreakHandler dos_break_handler() { return dos.handler; }
unsigned dos_break_handler_calls() { return dos.handler_calls; }
void dos_set_terminate(std::function<void()> terminate) { terminate_hook = std::move(terminate); }
void dos_set_stdout_redirected(bool redirected) { stdout_redirected = redirected; }

} // namespace sim

using namespace sim;

void set_terminate_handler(InterruptHandler handler) {
    poll_point();
    program_terminate = handler;
}

bool console_break_checking(void) {
    poll_point();
    return dos.break_checking;
}

void console_set_break_checking(bool on) {
    poll_point();
    dos.break_checking = on;
}

void console_set_break_handler(BreakHandler handler) {
    poll_point();
    dos.handler = handler;
}

void console_direct_char(uint8_t c) {
    poll_point();
    if (stdout_redirected) std::putchar(c);
    else screen_tty(c);
}

void console_clear(void) {
    poll_point();
    screen_clear();
}

void console_goto(uint8_t column, uint8_t row) {
    poll_point();
    screen_goto((int)column - 1, (int)row - 1);
}

void console_set_attribute(uint8_t attribute) {
    poll_point();
    screen_set_attribute(attribute);
}

void console_set_background(uint8_t colour) {
    poll_point();
    uint8_t a = screen().attribute;
    screen_set_attribute((uint8_t)((a & 0x8F) | ((colour & 0x07) << 4)));
}

void console_write(const char* text) {
    poll_point();
    for (const char* p = text; *p; ++p) screen_put((uint8_t)*p);
}

void console_put_char(char c) {
    poll_point();
    screen_put((uint8_t)c);
}

void console_set_cursor(uint8_t shape) {
    poll_point();
    // Kept as the program gave it: the interface knows 0 and 2 only, and a
    // test must see any other value the program sends.
    screen_set_cursor_shape(shape);
}

void console_restore_mode(void) {
    poll_point();
    screen_restore_mode();
}

bool console_key_waiting(void) {
    poll_point();
    check_break();
    bool waiting = dos.have_scan || bios_key_count() > 0;
    // The break handler's emptying of the buffer asks for no new keys.
    if (!waiting && !dos.in_handler) keyboard_want_key();
    return waiting;
}

uint8_t console_read_key(void) {
    poll_point();
    if (dos.have_scan) {
        dos.have_scan = false;
        return dos.scan;
    }
    while (bios_key_count() == 0) {
        keyboard_want_key();
        poll_point();
    }
    uint16_t w = bios_key_pop();
    if (w == 0 && bios_break_flag()) {
        // The zero word a Ctrl-Break left: 07h does no break test, so DOS
        // hands it over as a Ctrl-C character.
        bios_clear_break_flag();
        return 0x03;
    }
    uint8_t ch = (uint8_t)(w & 0xFF);
    if (ch == 0) {
        dos.have_scan = true;
        dos.scan = (uint8_t)(w >> 8);
    }
    return ch;
}
