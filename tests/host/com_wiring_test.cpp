// The COM ports as the host wires them: each UART at its address on its
// IRQ line, two UARTs sharing a line, the settings taken apart by their
// kind of line, and the settings refused.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/hardware.h"
#include "host/lines/com_wiring.h"
#include "host/settings/help_text.h"
#include "host/settings/host_settings.h"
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

// Which kind each setting names, what its argument is, and whether it is a
// line outside the program (real time only; no stand-in by default).
TEST(ComWiring, ASettingNamesItsKindByItsPrefix) {
    struct Case {
        const char* setting;
        const char* prefix; // the kind's, or null: no kind
        const char* argument;
        bool host_line;
    };
    const Case cases[] = {
        {"none", "none", "", false},
        {"open", "open", "", false},
        {"modem", "modem", "", false},
        {"modem:", "modem", "", false},
        {"modem:silent,fail-code=25", "modem", "silent,fail-code=25", false},
        {"/dev/ttyUSB0", "/", "/dev/ttyUSB0", true},
        {"/", "/", "/", true},
        {"tcp:127.0.0.1:4001", "tcp:", "127.0.0.1:4001", true},
        {"tcp:", "tcp:", "", true},
        {"tcp:tcp:host:1", "tcp:", "tcp:host:1", true},
        {"rfc2217:[::1]:2217", "rfc2217:", "[::1]:2217", true},
        {"", nullptr, "", false},
        {"none:", nullptr, "", false},
        {"opened", nullptr, "", false},
        {"modems", nullptr, "", false},
        {"tcp", nullptr, "", false},
        {"TCP:127.0.0.1:4001", nullptr, "", false},
        {"rfc2217", nullptr, "", false},
        {"dev/ttyUSB0", nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        host::CheckedLine line;
        const host::LineKind* kind = host::line_kind_of(c.setting, line);
        EXPECT_EQ(kind, line.kind);
        EXPECT_EQ(line.setting, c.setting);
        if (c.prefix) {
            ASSERT_NE(kind, nullptr);
            EXPECT_STREQ(kind->prefix, c.prefix);
        } else EXPECT_EQ(kind, nullptr) << kind->prefix;
        EXPECT_EQ(line.argument, c.argument);
        EXPECT_EQ(host::names_host_line(c.setting), c.host_line);
    }
}

// Every message that lists the kinds, as the operator reads it.
TEST(ComWiring, TheKindsAreListedInTheHelpAndTheRefusals) {
    std::string error;
    EXPECT_FALSE(host::com_check("serial:ttyUSB0", error));
    EXPECT_EQ(error, "unknown line \"serial:ttyUSB0\" (none, open, modem, modem:OPTIONS, a device path, "
                     "tcp:HOST:PORT or rfc2217:HOST:PORT)");
    host::HostSettings settings;
    EXPECT_FALSE(host::parse_host_settings({"ORV_COM3="}, settings, error));
    EXPECT_EQ(error, "ORV_COM3 is empty: use none, open, modem, modem:OPTIONS, a serial device path, "
                     "tcp:HOST:PORT or rfc2217:HOST:PORT");
    EXPECT_FALSE(host::parse_host_settings({"ORV_CLOCK=virtual", "ORV_COM1=tcp:localhost:5000"}, settings, error));
    EXPECT_EQ(error, "ORV_CLOCK=virtual cannot be used with ORV_COM1=tcp:localhost:5000: a real line (a serial "
                     "device, TCP or RFC 2217) always runs in real time; leave ORV_CLOCK out (or set "
                     "ORV_CLOCK=real), or wire the port to the built-in stand-in (ORV_COM1=modem)");
    const std::string help = host::orv_help();
    const std::string wiring = "COM4 2E8 on IRQ 3), each one of:\n"
                               "  /dev/...           a serial device or pty (for example /dev/ttyUSB0, or a\n"
                               "                     /dev/serial/by-id/ name, which stays the same\n"
                               "                     whichever USB socket the adapter is in)\n"
                               "  tcp:HOST:PORT      a TCP connection carrying the line's bytes\n"
                               "  rfc2217:HOST:PORT  a remote serial port (RFC 2217)\n"
                               "  modem[:OPTIONS]    the built-in modem stand-in: no real modem is touched\n"
                               "                     (OPTIONS as for orv-modem --options)\n"
                               "  open               a UART whose line nothing answers\n"
                               "  none               no UART at that port\n"
                               "With no ORV_COMn set, COM2 is the built-in stand-in";
    EXPECT_NE(help.find(wiring), std::string::npos) << help;
    const std::string clock = "Other settings:\n"
                              "  ORV_CLOCK=real|virtual  real (the default); virtual runs as fast as it can\n"
                              "                          be simulated, never beside a real line: a device,\n"
                              "                          TCP or RFC 2217 always runs in real time\n"
                              "  ORV_SEED=N ";
    EXPECT_NE(help.find(clock), std::string::npos) << help;
}

} // namespace
