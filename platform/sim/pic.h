// The master 8259A of the simulated PC.
#pragma once
#include <cstdint>

namespace sim {

void pic_reset();
// Input lines (edge-triggered: a request is latched on a rise).
void pic_set_line(int irq, bool level);
// Highest-priority request that may be dispatched now (unmasked, above
// every level in service), or -1.
int pic_serviceable();
// The CPU takes the request: IRR bit moves to ISR.
void pic_acknowledge(int irq);

// For tests.
uint8_t pic_requests();   // IRR
uint8_t pic_mask();       // IMR
uint8_t pic_in_service(); // ISR
unsigned pic_eoi_count(); // non-specific EOIs written so far

} // namespace sim
