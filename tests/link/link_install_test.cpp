// Installing and removing the link, and changing its bit rate.
#include <gtest/gtest.h>

#include "tests/link/link_fixture.h"
#include "platform/sim/machine.h"
#include "platform/sim/pic.h"
#include "host/com_wiring.h"
#include "platform/sim/uart8250.h"

namespace {

using linktest::Bench;

void marker_irq_handler() {}
void marker_tick_handler() {}

struct InstallCase {
    uint8_t irq;
    int uart_com; // a UART whose own IRQ is another line, so no serial interrupt comes
    bool mask_bit_clear_before;
    bool interrupts_on_before;
    // The UART as the program finds it; close puts IER and MCR back.
    uint8_t ier_before, mcr_before, lcr_before;
};

TEST(LinkInstall, OpenProgramsTheUartAndPicCloseRestoresVectorsAndMasks) {
    const InstallCase cases[] = {
        {2, 2, true, true, 0x00, 0x00, 0x1B},  {3, 1, false, false, 0x01, 0x03, 0x1B},
        {3, 1, true, true, 0x0F, 0x08, 0x03},  {4, 2, false, true, 0x00, 0x0B, 0x1B},
        {4, 2, true, false, 0x02, 0x01, 0x9B}, {5, 2, false, false, 0x00, 0x00, 0x83},
        {7, 1, false, true, 0x05, 0x02, 0x1B}, {7, 1, true, false, 0x03, 0x0B, 0x1B},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "IRQ " << int(c.irq) << " mask bit clear before " << c.mask_bit_clear_before
                                        << " IF " << c.interrupts_on_before << " IER " << int(c.ier_before) << " MCR "
                                        << int(c.mcr_before) << " LCR " << int(c.lcr_before));
        Bench b(c.uart_com, 0, 1000, 6);
        port_settings.irq = c.irq;
        const uint8_t v = (uint8_t)(c.irq + 8);
        const uint8_t bit = (uint8_t)(1u << c.irq);
        set_vector(v, marker_irq_handler);
        set_vector(0x1C, marker_tick_handler);
        uint8_t mask = port_in(0x21);
        mask = c.mask_bit_clear_before ? (uint8_t)(mask & ~bit) : (uint8_t)(mask | bit);
        port_out(0x21, mask);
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
        EXPECT_EQ(sim::pic_mask(), (uint8_t)(mask & ~bit));
        EXPECT_EQ(sim::pic_eoi_count() - eois, 1u);
        EXPECT_TRUE(sim::cpu_interrupts_enabled());

        if (!c.interrupts_on_before) disable_interrupts();
        link_close();
        EXPECT_EQ(sim::vector_table[v], marker_irq_handler);
        EXPECT_EQ(sim::vector_table[0x1C], marker_tick_handler);
        EXPECT_EQ(sim::pic_mask(), (uint8_t)(mask | bit));
        EXPECT_EQ(sim::pic_eoi_count() - eois, 2u);
        EXPECT_TRUE(sim::cpu_interrupts_enabled());
        // The UART's interrupts and modem lines are as found; framing and rate stay programmed.
        EXPECT_EQ(b.uart->ier, c.ier_before);
        EXPECT_EQ(b.uart->mcr, c.mcr_before);
        EXPECT_EQ(b.uart->lcr, 0x03);
        EXPECT_EQ(b.uart->dll, 6);
    }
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
