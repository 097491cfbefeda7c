// A tty set to a bit rate that has no termios speed constant.
#pragma once
#include <cstdint>

namespace tty {

// False when the device refuses the rate.
bool tty_set_custom_rate(int fd, uint32_t rate);

} // namespace tty
