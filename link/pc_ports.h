// The PC's fixed port numbers, vectors and values that the link and the
// keyboard lock-out program: the two 8259As (base/pic_registers.h), the timer
// tick, the keyboard controller and the BIOS's keyboard record. Written once
// here for both.
#pragma once
#include <stdint.h>
#include "base/pic_registers.h"

enum : uint16_t { KBD_DATA = 0x60, KBD_STATUS = 0x64 };

enum : uint8_t {
    KEYBOARD_VECTOR = 0x09,
    TICK_VECTOR = 0x1C,     // the BIOS's user hook on the timer tick
    KBD_OUTPUT_FULL = 0x01, // status bit: a byte waits at KBD_DATA
};
