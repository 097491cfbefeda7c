// The real terminal an operator runs the program on: the modelled screen is
// mirrored there with ANSI sequences, and the keyboard side is put in raw
// mode so that Ctrl-C arrives as a key rather than a signal.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// Mirrors the screen onto out_fd (when it is a terminal) and puts in_fd
// (when it is a terminal) in raw mode. Whatever ends the process, the
// terminal is put back: at exit, and on any signal that ends it (a crash
// included; host/ending/signal_put_back.h).
void terminal_open(int out_fd, int in_fd);
void terminal_close();
bool terminal_rendering();
// One line of the host's own on standard error. When that is the terminal
// the screen is drawn on, the line goes below the screen's current one,
// which is then drawn again beneath it, so that what the program draws
// next lands where it belongs.
void terminal_say(const std::string& line);

// The Unicode form of a code page 437 character, as UTF-8.
const char* cp437_utf8(uint8_t c);
// SGR sequence for a text attribute (bits 0-3 foreground, 4-6 background, 7 blink).
std::string attribute_sgr(uint8_t attribute);

} // namespace host
