// What each simulated COM port is wired to, from the host settings ORV_COM1..4.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/lines/line_kinds.h"
#include "platform/sim/serial_peer.h"

namespace host {

// What can be found wrong with a setting without opening, connecting or
// setting up anything: its form, and its kind's own check (the stand-in's
// options, whether a device exists and is a character device, an address's
// form). On true, line is what the wiring uses.
bool com_check(const std::string& setting, CheckedLine& line, std::string& error);
bool com_check(const std::string& setting, std::string& error);
// Whether the setting names a line outside the program (its kind's
// real_time: a device, a connection). Such a line runs in real time, and
// once one is named the stand-in is no longer any port's default.
bool names_host_line(const std::string& setting);
// Puts a UART (or none) at COM n's standard address and wires its line as the
// setting says. Gives false with a reason the operator can act on.
bool com_wire(int com, const std::string& setting, std::string& error);
// lines[1..4], each checked already: every line opened, then every UART put
// in place and its line set up. On false nothing is wired, and failed_com
// names the port whose line could not be opened.
bool com_wire_all(const CheckedLine (&lines)[5], int& failed_com, std::string& error);
// As on a real PC, a UART goes on shifting out what it holds (THR and its
// shift register) once the program has ended: the machine runs until every
// UART's transmitter is empty, for as long as two characters take and the
// margin every line is given to empty.
void com_finish_sending();
// Takes every UART and line down again, restoring what a line changed outside;
// each line empties first, within its bound.
void com_unwire_all();

uint16_t com_base(int com);
int com_irq(int com);
// The UART at COM n, or null for "none" / not wired.
sim::Uart* uart_at(int com);
// The peer on COM n's line, or null.
sim::SerialPeer* com_peer(int com);
// Wire COM n to a peer the caller made (tests): a UART is put there if none is.
void com_attach(int com, std::unique_ptr<sim::SerialPeer> peer);

} // namespace host
