// The termios settings a serial device is given for a port's framing and
// rate. A pty takes only 8 data bits and no parity, so a test that opens one
// never sees these flags come back; here they are checked as they are made,
// before any device has its say.
#include <gtest/gtest.h>

#include <cstring>
#include <termios.h>

#include "line/framing.h"
#include "tty/tty_open.h"

namespace {

// A device found with every framing, flow-control and translation flag set
// that raw settings must clear, at 300 bit/s.
termios found_dirty() {
    termios t;
    std::memset(&t, 0, sizeof t);
    t.c_iflag = IXON | IXOFF | IXANY | INPCK | ICRNL | ISTRIP;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = CS5 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    cfsetispeed(&t, B300);
    cfsetospeed(&t, B300);
    return t;
}

constexpr tcflag_t FRAMING_FLAGS = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

TEST(TtySettings, EachFramingSetsItsOwnSizeParityAndStopFlags) {
    // Parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space; a code out of
    // range (9) carries no parity bit.
    struct Case {
        const char* name;
        line::Framing framing;
        tcflag_t want;
    };
    const Case cases[] = {
        {"8N1", {8, 0, 1}, CS8},
        {"7N1", {7, 0, 1}, CS7},
        {"6N1", {6, 0, 1}, CS6},
        {"5N1", {5, 0, 1}, CS5},
        {"8N2", {8, 0, 2}, CS8 | CSTOPB},
        {"5N2", {5, 0, 2}, CS5 | CSTOPB},
        {"7O1", {7, 1, 1}, CS7 | PARENB | PARODD},
        {"7E1", {7, 2, 1}, CS7 | PARENB},
        {"7M1", {7, 3, 1}, CS7 | PARENB | PARODD | CMSPAR},
        {"7S1", {7, 4, 1}, CS7 | PARENB | CMSPAR},
        {"8O2", {8, 1, 2}, CS8 | PARENB | PARODD | CSTOPB},
        {"8E2", {8, 2, 2}, CS8 | PARENB | CSTOPB},
        {"6M2", {6, 3, 2}, CS6 | PARENB | PARODD | CMSPAR | CSTOPB},
        {"5S2", {5, 4, 2}, CS5 | PARENB | CMSPAR | CSTOPB},
        {"8?1", {8, 9, 1}, CS8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        termios t = found_dirty();
        tty::tty_raw_settings(t, 9600, c.framing);
        EXPECT_EQ(t.c_cflag & FRAMING_FLAGS, c.want)
            << std::hex << "got 0x" << (t.c_cflag & FRAMING_FLAGS) << ", want 0x" << c.want;
        // Whatever the framing: the device's own flow control and modem
        // lines play no part, and it receives.
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
    }
}

// Raw: no echo, no translation either way, no flow control by characters
// or parity check of the device's own (the program sees every byte), breaks
// ignored, and reads that never wait.
TEST(TtySettings, RawSettingsLeaveEveryByteToTheProgram) {
    termios t = found_dirty();
    tty::tty_raw_settings(t, 9600, line::Framing{7, 2, 1});
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | ISTRIP), 0u);
    EXPECT_NE(t.c_iflag & IGNBRK, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// A rate with a speed constant sets both directions; 0 keeps the rate the
// device has, and so does a rate with no constant (the device is given that
// one by other means).
TEST(TtySettings, TheRateSetsBothSpeedsWhereThereIsAConstant) {
    struct Case {
        uint32_t rate;
        speed_t want;
    };
    const Case cases[] = {{115200, B115200}, {9600, B9600}, {19200, B19200}, {0, B300}, {250000, B300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        termios t = found_dirty();
        tty::tty_raw_settings(t, c.rate, line::Framing{});
        EXPECT_EQ(cfgetospeed(&t), c.want);
        EXPECT_EQ(cfgetispeed(&t), c.want);
    }
}

} // namespace
