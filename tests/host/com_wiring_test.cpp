// The COM ports as the host wires them: each UART at its address on its
// IRQ line, two UARTs sharing a line, and the settings refused.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/hardware.h"
#include "host/lines/com_wiring.h"
#include "platform/sim/machine.h"
#include "platform/sim/pic.h"

namespace {

// Register offsets, in this test's own numbers.
enum : uint16_t { IER = 1, IIR = 2, MCR = 4, SCR = 7 };

struct ComCase {
    int com;
    uint16_t base;
    uint8_t irq_bit;
};

TEST(ComWiring, EachPortAtItsAddressOnItsIrqLine) {
    const ComCase cases[] = {{1, 0x3F8, 0x10}, {2, 0x2F8, 0x08}, {3, 0x3E8, 0x10}, {4, 0x2E8, 0x08}};
    for (const ComCase& c : cases) {
        SCOPED_TRACE(c.com);
        sim::machine_reset(sim::MachineConfig{});
        std::string error;
        for (int other = 1; other <= 4; ++other) ASSERT_TRUE(host::com_wire(other, "none", error));
        ASSERT_TRUE(host::com_wire(c.com, "open", error)) << error;
        ASSERT_NE(host::uart_at(c.com), nullptr);
        EXPECT_EQ(host::com_peer(c.com), nullptr);
        port_out((uint16_t)(c.base + SCR), 0xA5);
        EXPECT_EQ(port_in((uint16_t)(c.base + SCR)), 0xA5);
        port_out((uint16_t)(c.base + MCR), 0x08);
        port_out((uint16_t)(c.base + IER), 0x02);
        EXPECT_EQ(sim::pic_requests() & 0x18, c.irq_bit);

        ASSERT_TRUE(host::com_wire(c.com, "none", error));
        EXPECT_EQ(host::uart_at(c.com), nullptr);
        for (uint16_t p = 0; p < 8; ++p) EXPECT_EQ(port_in((uint16_t)(c.base + p)), 0xFF);
        host::com_unwire_all();
    }
}

TEST(ComWiring, TwoUartsOnOneIrqLineHoldItUpWhileEitherIsPending) {
    sim::machine_reset(sim::MachineConfig{});
    std::string error;
    ASSERT_TRUE(host::com_wire(1, "open", error));
    ASSERT_TRUE(host::com_wire(3, "open", error));
    port_out(0x3F8 + MCR, 0x08);
    port_out(0x3E8 + MCR, 0x08);
    port_out(0x3F8 + IER, 0x02);
    port_out(0x3E8 + IER, 0x02);
    disable_interrupts(); // the requests stay in the 8259A
    ASSERT_EQ(sim::pic_requests() & 0x10, 0x10);
    // Acknowledge as the CPU would, then clear only COM1's cause: COM3 still
    // holds the line up, so no new edge can come from COM1 either.
    sim::pic_acknowledge(4);
    EXPECT_EQ(port_in(0x3F8 + IIR), 0x02);
    port_out(0x3F8 + IER, 0x00);
    port_out(0x3F8 + IER, 0x02);
    EXPECT_EQ(sim::pic_requests() & 0x10, 0);
    EXPECT_EQ(port_in(0x3F8 + IIR), 0x02);
    EXPECT_EQ(port_in(0x3E8 + IIR), 0x02); // neither is pending: the line drops
    port_out(0x3E8 + IER, 0x00);
    port_out(0x3E8 + IER, 0x02); // and rises again: a new request
    EXPECT_EQ(sim::pic_requests() & 0x10, 0x10);
    enable_interrupts();
    host::com_unwire_all();
}

TEST(ComWiring, UnusableSettingsAreRefusedWithAReason) {
    sim::machine_reset(sim::MachineConfig{});
    std::string error;
    const std::pair<int, const char*> bad[] = {{2, "modme"}, {2, ""},    {0, "open"},
                                               {5, "open"},  {1, "tcp"}, {2, "modem:no-such-option=1"}};
    for (const auto& [com, setting] : bad) {
        error.clear();
        EXPECT_FALSE(host::com_wire(com, setting, error)) << com << " " << setting;
        EXPECT_FALSE(error.empty()) << com << " " << setting;
    }
    // A refused setting leaves the port as it was.
    ASSERT_TRUE(host::com_wire(2, "modem", error)) << error;
    sim::SerialPeer* modem = host::com_peer(2);
    ASSERT_NE(modem, nullptr);
    EXPECT_FALSE(host::com_wire(2, "modem:no-such-option=1", error));
    EXPECT_EQ(host::com_peer(2), modem);
    EXPECT_NE(host::uart_at(2), nullptr);
    host::com_unwire_all();
    EXPECT_EQ(host::uart_at(2), nullptr);
}

} // namespace
