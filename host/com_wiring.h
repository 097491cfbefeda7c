// What each simulated COM port is wired to, from the host settings ORV_COM1..4.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/serial_peer.h"

namespace sim {

// Puts a UART (or none) at COM n's standard address and wires its line as the
// setting says: "none", "open", "modem", "modem:OPTIONS", a device path or
// "tcp:HOST:PORT" or "rfc2217:HOST:PORT". Gives false with a reason the operator can act on.
bool com_wire(int com, const std::string& setting, std::string& error);
// What can be found wrong with a setting without opening, connecting or
// setting up anything: its form, the stand-in's options, whether a device
// exists and is a character device.
bool com_check(const std::string& setting, std::string& error);
// settings[1..4]: every one checked, then every line opened, then every
// UART put in place and its line set up. On false nothing is wired, and
// failed_com names the port whose setting could not be used.
bool com_wire_all(const std::string (&settings)[5], int& failed_com, std::string& error);
// Takes every UART and line down again, restoring what a line changed outside.
void com_unwire_all();

uint16_t com_base(int com);
int com_irq(int com);
// The UART at COM n, or null for "none" / not wired.
Uart* uart_at(int com);
// The peer on COM n's line, or null.
SerialPeer* com_peer(int com);
// Wire COM n to a peer the caller made (tests): a UART is put there if none is.
void com_attach(int com, std::unique_ptr<SerialPeer> peer);

} // namespace sim
