// The COM port the DOS program's switches choose, and what the operator is
// told about it on standard error: which line it is wired to, and whether
// that is the built-in stand-in rather than a modem.
#pragma once
#include <cstdint>
#include <string>

#include "host/lines/com_wiring.h"
#include "host/settings/host_settings.h"

namespace host {

// Where the switches put the UART, read as the DOS program will read them.
struct PortChoice {
    bool reaches_line = false; // false: the run ends on its command line (a refused switch, a screen)
    int com = 0;               // the COM port at that base address; 0 for an address no COM port has
    uint16_t base = 0;
};
PortChoice port_chosen_by_switches(int argc, const char* const* argv);

// "orv: COM2 is wired to ...": the line the settings give the port, with a
// USB adapter's maker, product and serial number where the system knows them.
// line: the chosen port's setting, checked.
std::string port_in_use_text(const PortChoice& choice, const CheckedLine& line);

// A device as the operator is told of it: its path, the device that path
// leads to, a USB adapter's maker, product and serial number, or that it
// is a pseudo-terminal.
std::string device_text(const std::string& path);

// The stand-in said as such, at the start and again after the result.
std::string standin_notice(int com);

// The chosen port that no setting names: the message that refuses it,
// with the setting that would wire it and the ports that are wired.
std::string unwired_port_message(int com, const HostSettings& settings);

} // namespace host
