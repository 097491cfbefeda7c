// The keyboard lock-out: while the download runs, every keystroke is taken
// from the controller and dropped, Ctrl-Break included; only the release of
// a Shift, Ctrl or Alt key reaches the BIOS's shift state.
#pragma once
#include "base/hardware.h"

extern InterruptHandler saved_keyboard_vector;
// 1 from keyboard_lock to keyboard_unlock.
extern Shared<uint8_t> keyboard_locked;

void keyboard_lock(void);
void keyboard_unlock(void);
void keyboard_isr(void);

void keyboard_lock_load_state(void);
