// Installing and removing the link, and changing its bit rate.
#include <gtest/gtest.h>

#include "tests/link/link_fixture.h"
#include "platform/sim/machine.h"
#include "platform/sim/pic.h"
#include "host/lines/com_wiring.h"
#include "platform/sim/uart8250.h"

namespace {

using linktest::Bench;

void marker_irq_handler() {}
void marker_tick_handler() {}

struct InstallCase {
    uint8_t irq;
    int uart_com;             // a UART whose own IRQ is another line, so no serial interrupt comes
    bool line_open_before;    // the line's mask bit clear before link_open
    bool cascade_open_before; // the first 8259A's IR2 clear before link_open
    bool interrupts_on_before;
    // The UART as the program finds it; close puts IER and OUT2 back.
    uint8_t ier_before, mcr_before, lcr_before;
};

// The mask port and bit of an IRQ line: IRQ 2 is IRQ 9 on the second 8259A.
int chip_of(uint8_t irq) { return irq == 2 ? sim::PIC_SLAVE : sim::PIC_MASTER; }
uint16_t mask_port(uint8_t irq) { return irq == 2 ? 0xA1 : 0x21; }
uint8_t mask_bit(uint8_t irq) { return irq == 2 ? 0x02 : (uint8_t)(1u << irq); }

uint8_t with_bit(uint8_t mask, uint8_t bit, bool clear) {
    return clear ? (uint8_t)(mask & ~bit) : (uint8_t)(mask | bit);
}

TEST(LinkInstall, OpenProgramsTheUartAndPicCloseRestoresVectorsMasksAndUart) {
    const InstallCase cases[] = {
        {.irq = 2,
         .uart_com = 2,
         .line_open_before = false,
         .cascade_open_before = true,
         .interrupts_on_before = true,
         .ier_before = 0x00,
         .mcr_before = 0x00,
         .lcr_before = 0x1B},
        {.irq = 2,
         .uart_com = 2,
         .line_open_before = true,
         .cascade_open_before = true,
         .interrupts_on_before = false,
         .ier_before = 0x01,
         .mcr_before = 0x0B,
         .lcr_before = 0x03},
        {.irq = 2,
         .uart_com = 1,
         .line_open_before = false,
         .cascade_open_before = false,
         .interrupts_on_before = true,
         .ier_before = 0x00,
         .mcr_before = 0x08,
         .lcr_before = 0x03},
        {.irq = 3,
         .uart_com = 1,
         .line_open_before = false,
         .cascade_open_before = true,
         .interrupts_on_before = false,
         .ier_before = 0x01,
         .mcr_before = 0x03,
         .lcr_before = 0x1B},
        {.irq = 3,
         .uart_com = 1,
         .line_open_before = true,
         .cascade_open_before = true,
         .interrupts_on_before = true,
         .ier_before = 0x0F,
         .mcr_before = 0x08,
         .lcr_before = 0x03},
        {.irq = 4,
         .uart_com = 2,
         .line_open_before = false,
         .cascade_open_before = true,
         .interrupts_on_before = true,
         .ier_before = 0x00,
         .mcr_before = 0x0B,
         .lcr_before = 0x1B},
        {.irq = 4,
         .uart_com = 2,
         .line_open_before = true,
         .cascade_open_before = true,
         .interrupts_on_before = false,
         .ier_before = 0x02,
         .mcr_before = 0x01,
         .lcr_before = 0x9B},
        {.irq = 5,
         .uart_com = 2,
         .line_open_before = false,
         .cascade_open_before = true,
         .interrupts_on_before = false,
         .ier_before = 0x00,
         .mcr_before = 0x00,
         .lcr_before = 0x83},
        {.irq = 7,
         .uart_com = 1,
         .line_open_before = false,
         .cascade_open_before = true,
         .interrupts_on_before = true,
         .ier_before = 0x05,
         .mcr_before = 0x02,
         .lcr_before = 0x1B},
        {.irq = 7,
         .uart_com = 1,
         .line_open_before = true,
         .cascade_open_before = true,
         .interrupts_on_before = false,
         .ier_before = 0x03,
         .mcr_before = 0x0B,
         .lcr_before = 0x1B},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "IRQ " << int(c.irq) << " line open before " << c.line_open_before
                                        << " cascade open before " << c.cascade_open_before << " IF "
                                        << c.interrupts_on_before << " IER " << int(c.ier_before) << " MCR "
                                        << int(c.mcr_before) << " LCR " << int(c.lcr_before));
        Bench b(c.uart_com, 0, 1000, 6);
        port_settings.irq = c.irq;
        const uint8_t v = (uint8_t)(c.irq + 8);
        const int chip = chip_of(c.irq);
        const int other = chip == sim::PIC_MASTER ? sim::PIC_SLAVE : sim::PIC_MASTER;
        const uint8_t bit = mask_bit(c.irq);
        set_vector(v, marker_irq_handler);
        set_vector(0x1C, marker_tick_handler);
        port_out(0x21, with_bit(port_in(0x21), 0x04, c.cascade_open_before));
        const uint8_t mask = with_bit(port_in(mask_port(c.irq)), bit, c.line_open_before);
        port_out(mask_port(c.irq), mask);
        const uint8_t other_mask = sim::pic_mask(other);
        b.uart->fcr = 0xFF;
        b.uart->lcr = c.lcr_before;
        b.uart->ier = c.ier_before;
        b.uart->mcr = c.mcr_before;
        b.uart->dlm = 0x5A; // what B+1 reads while DLAB is set
        if (!c.interrupts_on_before) disable_interrupts();
        unsigned eois = sim::pic_eoi_count();

        link_open(port_settings);
        EXPECT_EQ(sim::vector_table[v], serial_isr);
        EXPECT_EQ(sim::vector_table[0x1C], tick_isr);
        EXPECT_EQ(saved_irq_vector, marker_irq_handler);
        EXPECT_EQ(saved_tick_vector, marker_tick_handler);
        EXPECT_EQ(b.uart->ier, 0x03);
        EXPECT_EQ(b.uart->fcr, 0x00);
        EXPECT_EQ(b.uart->lcr, 0x03);
        EXPECT_EQ(b.uart->mcr, 0x0B);
        EXPECT_EQ(b.uart->dll, 6);
        EXPECT_EQ(b.uart->dlm, 0);
        EXPECT_EQ(sim::pic_mask(chip), (uint8_t)(mask & ~bit));
        // IRQ 2 reaches the CPU through the cascade; any other line leaves the second 8259A alone.
        if (c.irq == 2) EXPECT_EQ(sim::pic_mask(other), (uint8_t)(other_mask & ~0x04));
        else EXPECT_EQ(sim::pic_mask(other), other_mask);
        EXPECT_EQ(sim::pic_eoi_count() - eois, 1u);
        EXPECT_TRUE(sim::cpu_interrupts_enabled());

        if (!c.interrupts_on_before) disable_interrupts();
        link_close();
        EXPECT_EQ(sim::vector_table[v], marker_irq_handler);
        EXPECT_EQ(sim::vector_table[0x1C], marker_tick_handler);
        // The line as found; the cascade never masked again.
        EXPECT_EQ(sim::pic_mask(chip), mask);
        if (c.irq == 2) EXPECT_EQ(sim::pic_mask(other), (uint8_t)(other_mask & ~0x04));
        else EXPECT_EQ(sim::pic_mask(other), other_mask);
        EXPECT_EQ(sim::pic_eoi_count() - eois, 2u);
        EXPECT_TRUE(sim::cpu_interrupts_enabled());
        // The UART's interrupts and OUT2 are as found, DTR and RTS stay on; framing and rate stay programmed.
        EXPECT_EQ(b.uart->ier, c.ier_before);
        EXPECT_EQ(b.uart->mcr, (uint8_t)(c.mcr_before | 0x03));
        EXPECT_TRUE(b.uart->line_dtr && b.uart->line_rts);
        EXPECT_EQ(b.uart->lcr, 0x03);
        EXPECT_EQ(b.uart->dll, 6);
    }
}

// A UART on the bus's IRQ 2 pin interrupts as IRQ 9: through the second
// 8259A, the BIOS's vector 71h and the cascade, to the link's handler on
// vector 0Ah, which ends it at the first 8259A.
TEST(LinkInstall, IrqTwoComesThroughTheSecondController) {
    Bench b(2);
    std::shared_ptr<sim::Uart> uart = sim::uart_create(0x2E8, 2, "IRQ2");
    linktest::ScriptedPeer peer;
    sim::uart_attach_peer(uart.get(), &peer);
    port_settings.base_address = 0x2E8;
    port_settings.irq = 2;
    ASSERT_NE(sim::pic_mask(sim::PIC_SLAVE) & 0x02, 0) << "IRQ 9 is masked at power-on";
    link_open(port_settings);
    const char sent[] = "ATI";
    for (const char* p = sent; *p; ++p) ASSERT_TRUE(link_send_byte((uint8_t)*p));
    b.run_for(10 * sim::uart_char_time_ns(*uart));
    std::vector<uint8_t> heard = peer.bytes();
    EXPECT_EQ(std::string(heard.begin(), heard.end()), "ATI");
    peer.send('K', sim::uart_bit_rate(uart.get()));
    uint8_t byte = 0;
    ASSERT_TRUE(b.run_until([&] { return link_take_byte(byte); }));
    EXPECT_EQ(byte, 'K');
    EXPECT_EQ(sim::pic_in_service(sim::PIC_MASTER), 0);
    EXPECT_EQ(sim::pic_in_service(sim::PIC_SLAVE), 0);
    link_close();
    EXPECT_NE(sim::pic_mask(sim::PIC_SLAVE) & 0x02, 0) << "IRQ 9 masked again, as found";
    EXPECT_EQ(sim::pic_mask(sim::PIC_MASTER) & 0x04, 0) << "the cascade stays open";
    sim::uart_destroy(uart);
}

TEST(LinkInstall, ByteWaitingInTheReceiverAtOpenIsDropped) {
    Bench b;
    b.peer->send(0x77, 9600); // the UART's rate before the program sets one
    ASSERT_TRUE(b.run_until([&] { return b.uart->chars_received == 1; }));
    link_open(port_settings);
    b.run_for(2000000);
    uint8_t byte = 0xEE;
    EXPECT_FALSE(link_take_byte(byte));
    EXPECT_EQ(byte, 0xEE);
    b.peer->send(0x78, b.rate());
    ASSERT_TRUE(b.run_until([&] { return link_take_byte(byte); }));
    EXPECT_EQ(byte, 0x78);
    link_close();
}

TEST(LinkInstall, SetDivisorWritesTheLatchAndKeepsLcrAndInterruptState) {
    Bench b(2, 0, 1000, 3);
    link_open(port_settings);
    const uint8_t lcrs[] = {0x03, 0x1B};
    for (uint8_t lcr : lcrs) {
        port_out((uint16_t)(b.uart->base + 3), lcr);
        const uint8_t divisors[] = {6, 12, 2};
        for (int if_on = 0; if_on < 2; ++if_on) {
            for (uint8_t d : divisors) {
                SCOPED_TRACE(testing::Message() << "LCR " << int(lcr) << " divisor " << int(d) << " IF " << if_on);
                if (!if_on) disable_interrupts();
                b.uart->dlm = 0x55;
                link_set_divisor(d);
                EXPECT_EQ(b.uart->dll, d);
                EXPECT_EQ(b.uart->dlm, 0);
                EXPECT_EQ(b.uart->lcr, lcr);
                EXPECT_EQ(sim::cpu_interrupts_enabled(), if_on == 1);
                enable_interrupts();
            }
        }
    }
    link_close();
}

// A serial handler in front of the link's own, that notes whether it ever
// finds the divisor latch switched in.
unsigned handler_entries = 0;
unsigned handler_entries_with_dlab = 0;

void watching_serial_isr() {
    ++handler_entries;
    if (host::uart_at(2)->lcr & 0x80) {
        // The link's handler would read the latch for RBR and never clear the cause.
        ++handler_entries_with_dlab;
        port_out(0x20, 0x20);
        return;
    }
    serial_isr();
}

TEST(LinkInstall, SerialHandlerNeverRunsWhileTheDivisorLatchIsIn) {
    Bench b(2, 0, 1000, 1);
    link_open(port_settings);
    set_vector(11, watching_serial_isr);
    handler_entries = handler_entries_with_dlab = 0;
    const uint64_t char_ns = sim::uart_char_time_ns(*b.uart);
    b.run_for(10 * char_ns);
    std::vector<uint8_t> sent;
    std::vector<uint8_t> got;
    // A received character completes at a different point of the divisor
    // change each time, from just before it to just after.
    for (unsigned k = 0; k < 24; ++k) {
        uint8_t byte = (uint8_t)(0x30 + k);
        sent.push_back(byte);
        uint64_t due = sim::now_ns() + 500ull * k;
        sim::Uart* u = b.uart;
        sim::schedule_at(due, [u, byte, char_ns] {
            sim::uart_line_input(u, byte, 115200, line::Framing(), sim::now_ns() - char_ns);
        });
        link_set_divisor(port_settings.divisor);
        link_set_divisor(port_settings.divisor);
        b.run_for(4 * char_ns);
        uint8_t x;
        while (link_take_byte(x)) got.push_back(x);
    }
    EXPECT_EQ(handler_entries_with_dlab, 0u);
    EXPECT_GE(handler_entries, 24u);
    EXPECT_EQ(got, sent);
    link_close();
}

} // namespace
