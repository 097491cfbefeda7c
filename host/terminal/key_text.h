// Keystrokes from text: the key text tests write, and the one byte's key
// that the standard-input reader types too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/keyboard.h"

namespace host {

// The key with this make code, with nothing held.
sim::Keystroke make_key(uint8_t scan, bool extended = false);

// The keystroke that types one byte on a US keyboard: printable ASCII,
// CR or LF (Enter), ESC, BS or DEL (Backspace), TAB, and the control bytes
// 0x01-0x1A as Ctrl with a letter (0x03 is Ctrl-C). False for other bytes.
bool key_for_byte(uint8_t byte, sim::Keystroke& key);

// Key text: bytes as key_for_byte types them, and names in braces for keys
// no byte stands for: {break} (Ctrl-Break), {esc}, {enter}, {tab}, {bs},
// {f1}..{f12}, {up}, {down}, {left}, {right}, {home}, {end}, {pgup},
// {pgdn}, {ins}, {del}, {alt-X} and {ctrl-X} for a letter X. "{{" is a
// literal "{". False, with the reason, for anything else.
bool parse_keys(const std::string& text, std::vector<sim::Keystroke>& keys, std::string& error);

} // namespace host
