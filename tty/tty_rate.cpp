// Bit rates that have no B constant (115,200 over an odd divisor): the
// kernel's own termios record takes any rate. Kept apart because its header
// and the C library's termios header cannot meet in one file.
#include "tty/tty_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace tty {

bool tty_set_custom_rate(int fd, uint32_t rate) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(tcflag_t)CBAUD;
    t.c_cflag |= BOTHER;
    t.c_cflag &= ~(tcflag_t)(CBAUD << IBSHIFT);
    t.c_cflag |= (tcflag_t)(BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace tty
