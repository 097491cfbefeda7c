// The final message of a run.
#include "run/report.h"

#include <stdio.h>

#include "run/usage.h"

namespace {

// Turns a run's final status into one message: the status picks a table row, and the row's kind
// decides whether its text is printed as a plain line, as a format that takes the status number,
// or as a line followed by the usage text. Statuses with no text of their own share one catch-all
// message. orv_main calls it on quiet runs too, and works out the exit code from the same status
// afterwards.
enum MessageKind : uint8_t { KIND_LINE, KIND_FORMAT, KIND_LINE_USAGE, KIND_CATCH_ALL };

// The text is null in catch-all rows, so the kind must be tested before the text is printed.
struct Message {
    MessageKind kind;
    const char* text;
};

// Indexed by status - 1, for statuses 1 to 30.
const Message messages[30] = {
    {KIND_LINE_USAGE, "Download Aborted by User"},
    {KIND_CATCH_ALL, nullptr},
    {KIND_LINE, " OK"},
    {KIND_FORMAT, "  ERROR(%02d) Unknown parameter in command line\n"},
    {KIND_FORMAT, "  ERROR(%02d) Non Hexidecimal number\n"},
    {KIND_FORMAT, "  ERROR(%02d) Syntax error in /A\n"},
    {KIND_FORMAT, "  ERROR(%02d) Unsupported bit rate\n"},
    {KIND_FORMAT, "  ERROR(%02d) Syntax error in /B\n"},
    {KIND_FORMAT, "  ERROR(%02d) Unsupported COM port\n"},
    {KIND_FORMAT, "  ERROR(%02d) Syntax error in /C\n"},
    {KIND_FORMAT, "  ERROR(%02d) Unsupported IRQ number\n"},
    {KIND_FORMAT, "  ERROR(%02d) Syntax error in /I\n"},
    {KIND_FORMAT, "  ERROR(%02d) Modem not responding\n"},
    {KIND_LINE, "  Handshake complete"},
    {KIND_FORMAT, "  ERROR(%02d) Handshake failed\n"},
    {KIND_FORMAT, "  ERROR(%02d) Modem platform not compatible with ORV\n"},
    {KIND_CATCH_ALL, nullptr},
    {KIND_FORMAT, "  ERROR(%02d) Modem target country not compatible with ORV\n"},
    {KIND_CATCH_ALL, nullptr},
    {KIND_LINE, "  Modem reports successful download!"},
    {KIND_LINE, "  Erasing *FLASH* memory"},
    {KIND_LINE, "  Erasure complete!"},
    {KIND_LINE, "  Looking for modem"},
    {KIND_FORMAT, "  ERROR(%02d) Modem reports bad line checksum\n"},
    {KIND_FORMAT, "  ERROR(%02d) Modem reports bad CRC\n"},
    {KIND_FORMAT, "  ERROR(%02d) Modem reports inter-gap timeout\n"},
    {KIND_FORMAT, "  ERROR(%02d) Modem reports block erase error\n"},
    {KIND_FORMAT, "  ERROR(%02d) Modem reports write error\n"},
    {KIND_FORMAT, "  ERROR(%02d) Modem reports bad programming voltage\n"},
    {KIND_FORMAT, "  ERROR(%02d) Modem code is corrupted\nProgram terminated\n"},
};

} // namespace

void report_status(Status status) {
    // Anything the modem sends can arrive here, so the range check comes
    // before the table is touched.
    Message m = {KIND_CATCH_ALL, nullptr};
    // Status 13 takes row 12, "Modem not responding"; 0, negative values and anything above 30
    // keep the catch-all.
    if (status >= 1 && status <= 30) m = messages[status - 1];

    switch (m.kind) {
    case KIND_LINE: printf("%s\n", m.text); break;
    // The text is itself the format, so it needs exactly one int conversion and its own newline:
    // status 7 prints ERROR(07).
    case KIND_FORMAT: printf(m.text, (int)status); break;
    case KIND_LINE_USAGE:
        printf("%s\n", m.text);
        show_usage();
        break;
    // The 31 is fixed text: statuses 2, 17 and 32 all print it.
    case KIND_CATCH_ALL: printf("%s\n", "  ERROR(31) Unknown message encountered\n"); break;
    }
}
