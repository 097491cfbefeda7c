// The PC's fixed port numbers, vectors and values that the link and the
// keyboard lock-out program: the master 8259A, the timer tick, the keyboard
// controller. Written once here for both.
#pragma once
#include <stdint.h>

enum : uint16_t { PIC_COMMAND = 0x20, PIC_MASK = 0x21, KBD_DATA = 0x60, KBD_STATUS = 0x64 };

enum : uint8_t {
    PIC_EOI = 0x20,     // non-specific end of interrupt
    IRQ0_VECTOR = 0x08, // IRQ n comes in on vector IRQ0_VECTOR + n
    KEYBOARD_VECTOR = 0x09,
    TICK_VECTOR = 0x1C,     // the BIOS's user hook on the timer tick
    KBD_OUTPUT_FULL = 0x01, // status bit: a byte waits at KBD_DATA
};
