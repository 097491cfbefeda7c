// The keyboard side of the simulated PC: the keyboard itself (a typist that
// turns keystrokes into scan codes), the controller at ports 0x60/0x64 on
// IRQ 1, and the BIOS keyboard state the BIOS handler on vector 0x09 keeps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// One key press with the modifiers held around it.
struct Keystroke {
    uint8_t scan = 0; // make code
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool extended = false; // sent with the 0xE0 prefix (grey cursor keys, Break)
    bool operator==(const Keystroke&) const = default;
};

void keyboard_reset();
// The BIOS's handler on vector 0x09.
void bios_keyboard_isr();

// The Ctrl-Break key combination.
Keystroke ctrl_break_key();

// Queue keystrokes: each is typed as soon as the BIOS key buffer has room
// and the previous one has been taken from the controller.
void keyboard_type(const std::vector<Keystroke>& keys);
// Type one keystroke at a chosen time (it waits for nothing).
void keyboard_type_at(uint64_t t_ns, const Keystroke& key);
// Raw scan codes from the keyboard, in order, as soon as the controller takes them.
void keyboard_send_scans(const std::vector<uint8_t>& codes);
// The input source has ended: once the queue is typed, one last N, then nothing.
void keyboard_end_of_input();
// Keystrokes queued but not yet typed.
size_t keyboard_queued();
// Where keys come from that are not typed ahead (the host's own input):
// ask is called when the program wants a key and none is on its way, and
// answers with keyboard_type or keyboard_end_of_input (now or later).
// Cleared at power-on.
void keyboard_set_source(void (*ask)());
// The program wants a key: asks the source when none is on its way.
void keyboard_want_key();
// The key (US layout, main block) that gives character c, and whether with
// Shift: the BIOS's own table read backwards.
bool keyboard_scan_of(char c, uint8_t& scan, bool& shifted);

// BIOS keyboard data.
enum : uint8_t {
    KB_RIGHT_SHIFT = 0x01,
    KB_LEFT_SHIFT = 0x02,
    KB_CTRL = 0x04,
    KB_ALT = 0x08,
    KB_SCROLL_LOCK = 0x10,
    KB_NUM_LOCK = 0x20,
    KB_CAPS_LOCK = 0x40,
    KB_INSERT = 0x80,
};
// 40:18h and 40:96h, one bit per side of Ctrl and Alt.
enum : uint8_t { KB2_LEFT_CTRL = 0x01, KB2_LEFT_ALT = 0x02, KB3_RIGHT_CTRL = 0x04, KB3_RIGHT_ALT = 0x08 };
uint8_t bios_shift_flags();
// The keyboard's bytes of the BIOS data area (17h, 18h, 96h, the buffer's
// head and tail words at 1Ah and 1Ch); false for any other offset.
bool bios_keyboard_data(uint16_t offset, uint8_t& value);
bool set_bios_keyboard_data(uint16_t offset, uint8_t value);
constexpr unsigned BIOS_KEY_SLOTS = 16; // one slot always stays free
unsigned bios_key_count();
// Entry i from the head: scan code in the high byte, character in the low.
uint16_t bios_key_peek(unsigned i = 0);
uint16_t bios_key_pop();
void bios_key_flush();
bool bios_key_room();
// Set by Ctrl-Break (as the BIOS's INT 1Bh does for DOS), cleared by DOS.
bool bios_break_flag();
void bios_clear_break_flag();
unsigned bios_break_count();

} // namespace sim
