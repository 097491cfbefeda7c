// The keyboard lock-out: while the download runs, every keystroke is taken
// from the controller and dropped, Ctrl-Break included.
#pragma once
#include "base/hardware.h"

extern InterruptHandler saved_keyboard_vector;

void keyboard_lock(void);
void keyboard_unlock(void);
void keyboard_isr(void);

void keyboard_lock_load_state(void);
