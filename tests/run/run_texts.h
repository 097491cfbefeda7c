// Texts the run prints, as the operator sees them.
#pragma once

namespace orvtest {

inline constexpr const char USAGE_TEXT[] =
    "Usage :\n\n"
    " orv [/c=n] [/i=n] [/a=n] [/b=n] [/?]\n"
    "      /c=n : Com Port where n = 1,2,3,4\n"
    "      /i=n : IRQ Number where n = 2,3,4,5,7\n"
    "      /a=n : Port Base Addr where n = Hex Address of Port\n"
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200\n"
    "      /q   : Quiet switch for use with batch files\n"
    "      /?   : This message\n\n"
    "EXAMPLES   : The command to set ORV to com port 1 with a bit rate of 19200 :\n"
    "                  orv /c=1 /b=19200 <cr>\n\n"
    "             The command to set a custom port at com port 3 address but an\n"
    "             IRQ at 2 :\n"
    "                  orv /c=3 /i=2 <cr>\n\n";

inline constexpr const char PROMPT[] = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";

} // namespace orvtest
