// The usage text, shown by /? and after the operator declines.
#include "run/usage.h"

#include <stdio.h>

namespace {

// Prints a fixed list of lines, adding a newline to each, so an entry that ends in its own newline
// leaves a blank line after it.
const char* const usage_lines[13] = {
    "Usage :\n",
    " orv [/c=n] [/i=n] [/a=n] [/b=n] [/?]",
    "      /c=n : Com Port where n = 1,2,3,4",
    "      /i=n : IRQ Number where n = 2,3,4,5,7",
    "      /a=n : Port Base Addr where n = Hex Address of Port",
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200",
    "      /q   : Quiet switch for use with batch files",
    "      /?   : This message\n",
    "EXAMPLES   : The command to set ORV to com port 1 with a bit rate of 19200 :",
    "                  orv /c=1 /b=19200 <cr>\n",
    "             The command to set a custom port at com port 3 address but an",
    "             IRQ at 2 :",
    "                  orv /c=3 /i=2 <cr>\n",
};

} // namespace

// Both callers, show_asked_screen and report_status, drop the result, so declining at the prompt
// still exits with 1.
Status show_usage(void) {
    for (const char* line : usage_lines) printf("%s\n", line);
    return ST_DONE;
}
