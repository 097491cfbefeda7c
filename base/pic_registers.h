// The two 8259A interrupt controllers of an AT-class PC: their ports, the
// commands written to them, and the vectors and cascade the BIOS sets up.
// What the link programs and what the simulated PC's controllers answer,
// named once for both.
#pragma once
#include <stdint.h>

enum : uint16_t {
    PIC_COMMAND = 0x20,  // the first 8259A, IRQ 0-7: ICW1, OCW2, OCW3; reads IRR or ISR
    PIC_MASK = 0x21,     // its IMR; ICW2 to ICW4 after an ICW1
    PIC2_COMMAND = 0xA0, // the second 8259A, IRQ 8-15, on the first one's IR2
    PIC2_MASK = 0xA1,
    PIC_PORT_COUNT = 2, // a controller's ports from its command port on
};

enum : uint8_t {
    // A command-port write with bit 4 set is ICW1 and starts the
    // initialisation; ICW4 follows when bit 0 is set too.
    PIC_ICW1 = 0x10,
    PIC_ICW1_ICW4 = 0x01,
    // With bit 4 clear, bit 3 tells OCW3 from OCW2.
    PIC_OCW3 = 0x08,
    PIC_OCW3_READ = 0x02,     // OCW3: bit 0 chooses what the command port reads
    PIC_OCW3_READ_ISR = 0x01, // ISR; clear, IRR
    PIC_OCW2_COMMAND = 0xE0,  // OCW2's command bits; the low three name a level
    PIC_OCW2_LEVEL = 0x07,
    PIC_EOI = 0x20,          // non-specific end of interrupt
    PIC_SPECIFIC_EOI = 0x60, // end of interrupt of the level in the low bits

    IRQ0_VECTOR = 0x08, // IRQ n comes in on vector IRQ0_VECTOR + n
    IRQ8_VECTOR = 0x70, // and IRQ 8 + n on IRQ8_VECTOR + n
    // On an AT-class PC the first 8259A's IR2 is the cascade, and the bus's
    // IRQ 2 pin arrives on the second one's IR1 as IRQ 9; the BIOS hands
    // IRQ 9 on to IRQ 2's vector, having ended it at the second 8259A.
    CASCADE_IRQ = 2,
    BUS_IRQ2 = 9,
    IRQ9_MASK_BIT = 0x02,
};
