// What each simulated COM port is wired to, from the host settings ORV_COM1..4.
#pragma once
#include <string>

namespace sim {

// Puts a UART (or none) at COM n's standard address and wires its line as the
// setting says: "none", "open", "modem", "modem:OPTIONS", a device path or
// "tcp:HOST:PORT" or "rfc2217:HOST:PORT". Gives false with a reason the operator can act on.
bool com_wire(int com, const std::string& setting, std::string& error);
// Takes every UART and line down again, restoring what a line changed outside.
void com_unwire_all();

} // namespace sim
