// The 8250 model at register level.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/report/line_trace_file.h"
#include "line/trace.h"
#include "tests/link/link_fixture.h"
#include "platform/sim/pic.h"

namespace {

using linktest::Bench;

// Register offsets.
enum : uint16_t { RBR = 0, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };

struct Regs {
    uint16_t base;
    uint8_t in(uint16_t r) const { return port_in((uint16_t)(base + r)); }
    void out(uint16_t r, uint8_t v) const { port_out((uint16_t)(base + r), v); }
    void divisor(uint16_t d) const {
        out(LCR, (uint8_t)(in(LCR) | 0x80));
        out(RBR, (uint8_t)d);
        out(IER, (uint8_t)(d >> 8));
        out(LCR, (uint8_t)(in(LCR)&0x7F));
    }
};

Regs regs_of(const Bench& b) { return Regs{b.uart->base}; }

TEST(UartModel, IirReportsByPriorityAndEachReadClearsItsOwnCause) {
    Bench b;
    Regs r = regs_of(b);
    r.divisor(1);
    r.out(LCR, 0x03);
    r.out(MCR, 0x0B);
    r.out(IER, 0x0F);
    // Two characters with nobody reading: the second overruns the first.
    b.peer->send(0x41, 115200);
    b.peer->send(0x42, 115200);
    ASSERT_TRUE(b.run_until([&] { return b.uart->chars_received == 2; }));
    sim::uart_set_modem_inputs(*b.uart, true, false, false, false);

    EXPECT_EQ(r.in(IIR), 0x06);
    EXPECT_EQ(r.in(LSR), 0x63); // THRE, TEMT, OE, DR
    EXPECT_EQ(r.in(LSR), 0x61); // the read cleared OE
    EXPECT_EQ(r.in(IIR), 0x04);
    EXPECT_EQ(r.in(RBR), 0x42); // the newer character replaced the older
    EXPECT_EQ(r.in(IIR), 0x02);
    EXPECT_EQ(r.in(IIR), 0x00); // reading THRE's identification cleared it
    EXPECT_EQ(r.in(MSR), 0x11); // CTS with its change bit
    EXPECT_EQ(r.in(MSR), 0x10);
    EXPECT_EQ(r.in(IIR), 0x01);
    EXPECT_EQ(b.uart->overruns, 1u);
}

TEST(UartModel, ThreInterruptWhenEnabledWhileThrEmpty) {
    Bench b;
    Regs r = regs_of(b);
    r.divisor(12);
    r.out(LCR, 0x03);
    EXPECT_EQ(r.in(IIR), 0x01);
    r.out(IER, 0x02);
    EXPECT_EQ(r.in(IIR), 0x02);
    EXPECT_EQ(r.in(IIR), 0x01);
    r.out(IER, 0x02); // already enabled: nothing new
    EXPECT_EQ(r.in(IIR), 0x01);
    r.out(IER, 0x00);
    r.out(RBR, 0x55); // into the shift register at once
    r.out(RBR, 0x56); // waits in THR
    r.out(IER, 0x02); // THR is full: no interrupt yet
    EXPECT_EQ(r.in(IIR), 0x01);
    ASSERT_TRUE(b.run_until([&] { return r.in(IIR) == 0x02; }));
    EXPECT_EQ(b.peer->bytes(), (std::vector<uint8_t>{0x55, 0x56}));
}

struct FrameCase {
    uint8_t lcr;
    unsigned bits;
};

TEST(UartModel, TwoStageTransmitterSendsBackToBackAtTheCharacterTime) {
    const FrameCase cases[] = {{0x03, 10}, {0x1F, 12}, {0x02, 9}, {0x00, 7}, {0x0B, 11}};
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.lcr);
        Bench b;
        Regs r = regs_of(b);
        r.divisor(12);
        r.out(LCR, c.lcr);
        r.out(RBR, 0xA1);
        EXPECT_EQ(r.in(LSR)&0x60, 0x20); // THR free again, shift register busy
        r.out(RBR, 0xA2);
        EXPECT_EQ(r.in(LSR)&0x60, 0x00);
        ASSERT_TRUE(b.run_until([&] { return (r.in(LSR)&0x20) != 0; }));
        EXPECT_EQ(r.in(LSR)&0x40, 0x00); // second character still on the line
        ASSERT_TRUE(b.run_until([&] { return (r.in(LSR)&0x40) != 0; }));
        ASSERT_EQ(b.peer->received.size(), 2u);
        const auto& s = b.peer->received;
        EXPECT_EQ(s[0].rate, 9600u);
        EXPECT_EQ(s[0].framing.bits_per_char(), c.bits);
        const uint64_t char_ns = (c.bits * 1000000000ull + 9599) / 9600; // whole ns, rounded up
        EXPECT_EQ(s[1].start_ns - s[0].start_ns, char_ns);
        EXPECT_GE(sim::now_ns(), s[1].start_ns + char_ns);
    }
}

// LCR's parity bits (enable 0x08, even select 0x10, stick 0x20) as the
// framing the line carries: 0 none, 1 odd, 2 even, 3 mark, 4 space.
TEST(UartModel, LcrParityBitsGiveTheLinesParity) {
    const struct {
        uint8_t lcr;
        uint8_t parity;
    } cases[] = {{0x03, 0}, {0x13, 0}, {0x33, 0}, {0x0B, 1}, {0x1B, 2}, {0x2B, 3}, {0x3B, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lcr);
        Bench b;
        regs_of(b).out(LCR, c.lcr);
        EXPECT_EQ(sim::uart_framing(b.uart).parity, c.parity);
    }
}

// A line that cannot take a character yet holds the transmitter: THR keeps
// it (THRE, TEMT and the THRE interrupt stay off) until the line can, and
// the character starts then, the next one back to back behind it.
TEST(UartModel, TheTransmitterWaitsForTheLine) {
    Bench b;
    Regs r = regs_of(b);
    r.divisor(12);
    r.out(LCR, 0x03);
    r.out(MCR, 0x08); // OUT2: the interrupt reaches the 8259A
    r.out(IER, 0x02);
    (void)r.in(IIR);
    const uint64_t held_until = sim::now_ns() + 5000000ull;
    b.peer->takes_from_ns = held_until;
    r.out(RBR, 0x5A);
    b.run_for(4000000ull);
    EXPECT_TRUE(b.peer->received.empty()) << "a character went out to a line that could not take it";
    EXPECT_EQ(r.in(LSR)&0x60, 0x00); // THR full, nothing sent
    EXPECT_EQ(r.in(IIR), 0x01);      // no THRE interrupt pending
    r.out(RBR, 0x5B);                // THR written again while held: the newer byte waits
    ASSERT_TRUE(b.run_until([&] { return (r.in(LSR)&0x40) != 0; }));
    ASSERT_EQ(b.peer->received.size(), 1u);
    EXPECT_EQ(b.peer->received[0].byte, 0x5B);
    EXPECT_GE(b.peer->received[0].start_ns, held_until);
    EXPECT_LT(b.peer->received[0].start_ns, held_until + 1000000ull);
}

TEST(UartModel, Out2GatesTheInterruptOntoItsIrqLine) {
    Bench b;
    Regs r = regs_of(b);
    r.out(IER, 0x02);
    ASSERT_EQ(r.in(IIR)&0x01, 0); // pending (and now cleared by the read)
    r.out(IER, 0x00);
    r.out(IER, 0x02); // pending again
    r.out(MCR, 0x03);
    EXPECT_EQ(sim::pic_requests() & 0x08, 0);
    r.out(MCR, 0x0B);
    EXPECT_EQ(sim::pic_requests() & 0x08, 0x08);
}

TEST(UartModel, LineControlAndRateChangesReachThePeer) {
    Bench b;
    Regs r = regs_of(b);
    r.out(MCR, 0x0B);
    r.out(MCR, 0x09);
    r.out(MCR, 0x09);
    r.out(MCR, 0x1B); // loopback: the pins go inactive
    using LC = std::pair<bool, bool>;
    EXPECT_EQ(b.peer->line_changes, (std::vector<LC>{{true, true}, {true, false}, {false, false}}));
    r.divisor(6);
    r.divisor(6);
    r.divisor(12);
    r.divisor(0x0180); // DLL first (128: 900 bit/s), then DLM (384: 300 bit/s)
    EXPECT_EQ(b.peer->rate_changes, (std::vector<uint32_t>{19200, 9600, 900, 300}));
}

TEST(UartModel, LoopbackReturnsTheCharacterAndKeepsTheLineQuiet) {
    Bench b;
    Regs r = regs_of(b);
    r.divisor(1);
    r.out(LCR, 0x03);
    r.out(MCR, 0x1B);
    r.out(RBR, 0x5A);
    ASSERT_TRUE(b.run_until([&] { return (r.in(LSR)&0x01) != 0; }));
    EXPECT_EQ(r.in(RBR), 0x5A);
    EXPECT_TRUE(b.peer->received.empty());
    EXPECT_EQ(r.in(MSR)&0xF0, 0xB0); // CTS=RTS, DSR=DTR, DCD=OUT2
}

TEST(UartModel, CharacterAtAnotherRateArrivesGarbled) {
    Bench b;
    Regs r = regs_of(b);
    r.divisor(2); // 57,600; the peer sends at 19,200
    r.out(LCR, 0x03);
    b.peer->send(0x0F, 19200);
    ASSERT_TRUE(b.run_until([&] { return b.uart->chars_received == 1; }));
    EXPECT_EQ(r.in(LSR)&0x0F, 0x01);
    EXPECT_EQ(r.in(RBR), 0xFC);
    ASSERT_TRUE(b.run_until([&] { return b.uart->chars_received == 2; }));
    EXPECT_EQ(r.in(LSR)&0x0F, 0x09); // DR and a framing error
    EXPECT_EQ(r.in(RBR), 0x00);
    EXPECT_EQ(b.uart->garbled, 2u);

    b.peer->send(0x0F, 57600);
    ASSERT_TRUE(b.run_until([&] { return b.uart->chars_received == 3; }));
    EXPECT_EQ(r.in(RBR), 0x0F);
    EXPECT_EQ(b.uart->garbled, 2u);
}

TEST(UartModel, FifoControlAcceptedFifosStayOff) {
    Bench b;
    Regs r = regs_of(b);
    r.out(IIR, 0xC7);
    EXPECT_EQ(b.uart->fcr, 0xC7);
    r.out(IER, 0x02);
    EXPECT_EQ(r.in(IIR), 0x02); // bits 6 and 7 stay 0
    EXPECT_EQ(r.in(IIR), 0x01);
    r.out(SCR, 0x5C);
    EXPECT_EQ(r.in(SCR), 0x5C);
}

TEST(UartModel, BytesRateChangesLineControlAndGarblingReachTheTrace) {
    char path[] = "/tmp/orv_link_traceXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string error;
    {
        Bench b;
        ASSERT_TRUE(host::host_trace_open(path, error)) << error;
        Regs r = regs_of(b);
        r.divisor(6);
        r.out(LCR, 0x03);
        r.out(MCR, 0x0B);
        r.out(RBR, 0x51);
        b.peer->send(0x3F, 19200);
        b.peer->send(0x0F, 9600);
        ASSERT_TRUE(b.run_until([&] { return b.uart->chars_received == 3 && b.peer->received.size() == 1; }));
        line::trace_close();
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    const std::string t = text.str();
    for (const char* want : {"COM2 divisor 6 (19200 bit/s)", "COM2 DTR on RTS on", "COM2 T 0x51 19200",
                             "COM2 R 0x3F 19200\n", "19200 garbled"}) {
        EXPECT_NE(t.find(want), std::string::npos) << want << " not in:\n" << t;
    }
}

// The model checks its transmitter's states on every change in any build
// type: a state no 8250 can be in stops the run at the next register access.
TEST(UartModelDeathTest, ABrokenTransmitterStateStopsTheModel) {
    struct Broken {
        const char* what;
        void (*make)(sim::Uart&);
    } cases[] = {
        {"TEMT is set", [](sim::Uart& u) { u.shifting = true; }}, // TEMT with a character on the line
        {"not on its way", [](sim::Uart& u) { u.lsr = 0; }},      // THR full, idle, nothing moves it
        {"THRE interrupt is pending",
         [](sim::Uart& u) {
             u.lsr = 0;
             u.shifting = true;
             u.thre_pending = true;
         }},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(
            {
                Bench b;
                c.make(*b.uart);
                (void)port_in((uint16_t)(b.uart->base + LSR));
            },
            c.what);
    }
}

} // namespace
