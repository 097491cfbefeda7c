// The PC's fixed port numbers, vectors and values that the link and the
// keyboard lock-out program: the two 8259As, the timer tick, the keyboard
// controller and the BIOS's keyboard record. Written once here for both.
#pragma once
#include <stdint.h>

enum : uint16_t {
    PIC_COMMAND = 0x20,
    PIC_MASK = 0x21,
    PIC2_MASK = 0xA1, // the second 8259A, IRQ 8-15, on the first one's IR2
    KBD_DATA = 0x60,
    KBD_STATUS = 0x64
};

enum : uint8_t {
    PIC_EOI = 0x20,     // non-specific end of interrupt
    IRQ0_VECTOR = 0x08, // IRQ n comes in on vector IRQ0_VECTOR + n
    KEYBOARD_VECTOR = 0x09,
    TICK_VECTOR = 0x1C,     // the BIOS's user hook on the timer tick
    KBD_OUTPUT_FULL = 0x01, // status bit: a byte waits at KBD_DATA
    // On an AT-class PC the first 8259A's IR2 is the cascade, and the bus's
    // IRQ 2 pin arrives on the second one's IR1 as IRQ 9; the BIOS hands
    // IRQ 9 on to IRQ 2's vector, having ended it at the second 8259A.
    CASCADE_IRQ = 2,
    IRQ9_MASK_BIT = 0x02,
};
