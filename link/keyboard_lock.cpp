// The keyboard lock-out.
#include "link/keyboard_lock.h"

#include "link/pc_ports.h"
#include "link/put_back.h"

InterruptHandler saved_keyboard_vector;
Shared<uint8_t> keyboard_locked;

namespace {

// The BIOS's keyboard record in its data area.
enum : uint16_t {
    BIOS_SHIFT_FLAGS = 0x17,  // bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt held
    BIOS_SHIFT_FLAGS2 = 0x18, // bit 0 left Ctrl, 1 left Alt held
    BIOS_KEY_HEAD = 0x1A,     // the type-ahead buffer's next key to read, a word
    BIOS_KEY_TAIL = 0x1C,     // and its next free slot
    BIOS_KEY_FLAGS3 = 0x96,   // bit 2 right Ctrl, 3 right Alt held (101-key keyboards)
};

enum : uint8_t {
    SCAN_PREFIX = 0xE0, // the next code is a key of the 101-key keyboard's own
    SCAN_RELEASE = 0x80,
    SCAN_CTRL = 0x1D,
    SCAN_LEFT_SHIFT = 0x2A,
    SCAN_RIGHT_SHIFT = 0x36,
    SCAN_ALT = 0x38,
    RIGHT_SHIFT = 0x01,
    LEFT_SHIFT = 0x02,
    EITHER_CTRL = 0x04,
    EITHER_ALT = 0x08,
    LEFT_CTRL = 0x01, // in BIOS_SHIFT_FLAGS2
    LEFT_ALT = 0x02,
    RIGHT_CTRL = 0x04, // in BIOS_KEY_FLAGS3
    RIGHT_ALT = 0x08,
};

bool prefix_seen;

void clear_bits(uint16_t offset, uint8_t bits) {
    bios_data_write(offset, (uint8_t)(bios_data_read(offset) & ~bits));
}

// Ctrl or Alt let go on one side: the BIOS's "either" bit stays while the
// other side is held.
void side_released(uint8_t either, uint8_t left, uint8_t right) {
    if (prefix_seen) clear_bits(BIOS_KEY_FLAGS3, right);
    else clear_bits(BIOS_SHIFT_FLAGS2, left);
    bool held = (bios_data_read(BIOS_SHIFT_FLAGS2) & left) || (bios_data_read(BIOS_KEY_FLAGS3) & right);
    if (!held) clear_bits(BIOS_SHIFT_FLAGS, either);
}

// A Shift, Ctrl or Alt key let go during the lock reaches the BIOS's shift
// state, which would otherwise say it is still held after the run (and the
// DOS prompt would type shifted). Presses are dropped like every other key.
// E0 2A and E0 AA, E0 36 and E0 B6 are the 101-key keyboard's fake shifts.
void note_scan_code(uint8_t code) {
    if (code == SCAN_PREFIX) {
        prefix_seen = true;
        return;
    }
    if (code & SCAN_RELEASE) {
        switch ((uint8_t)(code & ~SCAN_RELEASE)) {
        case SCAN_LEFT_SHIFT:
            if (!prefix_seen) clear_bits(BIOS_SHIFT_FLAGS, LEFT_SHIFT);
            break;
        case SCAN_RIGHT_SHIFT:
            if (!prefix_seen) clear_bits(BIOS_SHIFT_FLAGS, RIGHT_SHIFT);
            break;
        case SCAN_CTRL: side_released(EITHER_CTRL, LEFT_CTRL, RIGHT_CTRL); break;
        case SCAN_ALT: side_released(EITHER_ALT, LEFT_ALT, RIGHT_ALT); break;
        default: break;
        }
    }
    prefix_seen = false;
}

} // namespace

// Keys typed before the lock are dropped with it: DOS looks at the head of
// the buffer for ^S, ^C and ^P at console writes, and a ^S there would wait
// for a key the lock never lets through.
void keyboard_lock(void) {
    uint16_t state = save_interrupt_state();
    disable_interrupts();
    saved_keyboard_vector = get_vector(KEYBOARD_VECTOR);
    set_vector(KEYBOARD_VECTOR, keyboard_isr);
    bios_data_write(BIOS_KEY_HEAD, bios_data_read(BIOS_KEY_TAIL));
    bios_data_write(BIOS_KEY_HEAD + 1, bios_data_read(BIOS_KEY_TAIL + 1));
    prefix_seen = false;
    keyboard_locked = 1;
    set_terminate_handler(put_back_installed);
    restore_interrupt_state(state);
}

void keyboard_unlock(void) {
    uint16_t state = save_interrupt_state();
    disable_interrupts();
    set_vector(KEYBOARD_VECTOR, saved_keyboard_vector);
    keyboard_locked = 0;
    restore_interrupt_state(state);
}

void keyboard_isr(void) {
    if (port_in(KBD_STATUS) & KBD_OUTPUT_FULL) note_scan_code(port_in(KBD_DATA));
    port_out(PIC_COMMAND, PIC_EOI);
}

void keyboard_lock_load_state(void) {
    saved_keyboard_vector = 0;
    keyboard_locked = 0;
    prefix_seen = false;
}
