// termios speed constants and the bit rates they stand for, both ways.
#pragma once
#include <cstdint>
#include <termios.h>

namespace tty {

// B0 / 0 when there is none.
speed_t tty_speed_of(uint32_t rate);
uint32_t tty_rate_of(speed_t speed);

} // namespace tty
