// Tick countdowns: three counters the timer tick takes down to 0.
#pragma once
#include <stdint.h>
#include "base/hardware.h"

struct TickCountdowns {
    Shared<uint16_t> timeout_ticks;
    Shared<uint16_t> delay_ticks;
    Shared<uint16_t> gap_ticks;
};

extern TickCountdowns tick_countdowns;

void tick_isr(void);

void ticks_load_state(void);
