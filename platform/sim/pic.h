// The two 8259As of an AT-class PC: the master at ports 0x20/0x21 takes
// IRQ 0-7, the slave at 0xA0/0xA1 takes IRQ 8-15 and drives the master's
// IR2, the cascade. The bus's IRQ 2 pin arrives on the slave's IR1 as IRQ 9.
#pragma once
#include <cstdint>
#include "base/pic_registers.h"

namespace sim {

enum : int { PIC_MASTER = 0, PIC_SLAVE = 1, PIC_CASCADE_IRQ = CASCADE_IRQ, PIC_BUS_IRQ2 = BUS_IRQ2 };

void pic_reset();
// Input lines, IRQ 0-15 (edge-triggered: a request is latched on a rise).
// Line 2 is the bus's IRQ 2 pin, which is IRQ 9.
void pic_set_line(int irq, bool level);
// Highest-priority request that may be dispatched now (unmasked, above
// every level in service on its controller and, for IRQ 8-15, with the
// cascade let through the master), or -1.
int pic_serviceable();
// The CPU takes the request: IRR bit moves to ISR (on both controllers for
// IRQ 8-15).
void pic_acknowledge(int irq);
// The vector the controllers give for an IRQ: 08h-0Fh, then 70h-77h.
uint8_t pic_vector(int irq);

// For tests, per controller.
uint8_t pic_requests(int chip = PIC_MASTER);   // IRR
uint8_t pic_mask(int chip = PIC_MASTER);       // IMR
uint8_t pic_in_service(int chip = PIC_MASTER); // ISR
unsigned pic_eoi_count(int chip = PIC_MASTER); // non-specific EOIs written so far

} // namespace sim
