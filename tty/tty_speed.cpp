// The termios speed constants this system can set a tty to.
#include "tty/tty_speed.h"

namespace tty {

namespace {

// Maps bit rates to termios speed constants and back by searching one table of pairs, so both
// directions always agree.
struct RateSpeed {
    uint32_t rate;
    speed_t speed;
};

const RateSpeed RATE_SPEEDS[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

} // namespace

speed_t tty_speed_of(uint32_t rate) {
    for (const RateSpeed& r : RATE_SPEEDS)
        if (r.rate == rate) return r.speed;
    // The table has no B0 entry, so B0 can only mean that nothing matched, as for 12800.
    return B0;
}

uint32_t tty_rate_of(speed_t speed) {
    for (const RateSpeed& r : RATE_SPEEDS)
        if (r.speed == speed) return r.rate;
    return 0;
}

} // namespace tty
