// Tick countdowns and the keyboard lock-out.
#pragma once
#include <stdint.h>
#include "link/hardware.h"

struct TickCountdowns {
    Shared<uint16_t> timeout_ticks;
    Shared<uint16_t> delay_ticks;
    Shared<uint16_t> gap_ticks;
};

extern TickCountdowns tick_countdowns;
extern InterruptHandler saved_keyboard_vector;

void tick_isr(void);
void keyboard_lock(void);
void keyboard_unlock(void);
void keyboard_isr(void);

void ticks_load_state(void);
