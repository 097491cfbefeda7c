/*
 * Builds the text of orv --help from three fixed stretches and two parts made at each call. The
 * fixed stretches are wrapped by hand and end in a newline, so the generated rows go between them
 * with no joining. The rows for the line kinds come from line_kinds_help(); clock_row() wraps the
 * ORV_CLOCK row itself, since its sentence takes in wording from another module. Nothing is kept
 * between calls.
 */
#include "host/settings/help_text.h"

#include "host/lines/line_kinds.h"

namespace host {

namespace {

// The help up to the wiring's kinds, which the table of line kinds gives
// a row each.
const char* const BEFORE_KINDS =
    "usage: orv [/C=n] [/I=n] [/A=hex] [/B=rate] [/P] [/Q] [/?]\n"
    "       orv --help | -h | --version\n"
    "\n"
    "Downloads the loader and the modem code into a Halvane modem over a serial\n"
    "line: the DOS program ORV.EXE on a simulated PC whose COM ports are wired,\n"
    "by the ORV_COMn settings, to real lines or to a built-in modem stand-in.\n"
    "Standard error says at the start which line the port in use is wired to.\n"
    "\n"
    "The DOS program's switches (letters in either case):\n"
    "  /C=n      COM port 1 to 4 (2): sets the IRQ and base address\n"
    "  /I=n      IRQ line 2, 3, 4, 5 or 7\n"
    "  /A=hex    UART base address\n"
    "  /B=rate   9600, 19200, 38400, 57600 (the default) or 115200 bit/s\n"
    "  /P        no confirmation prompt\n"
    "  /Q        quiet, for batch files: no banner, prompt or progress bar\n"
    "  /?        the DOS program's usage text\n"
    "\n"
    "Wiring: ORV_COM1 to ORV_COM4 (COM1 3F8 and COM3 3E8 on IRQ 4, COM2 2F8 and\n"
    "COM4 2E8 on IRQ 3), each one of:\n";

// The help from the kinds to the ORV_CLOCK row.
const char* const AFTER_KINDS =
    "With no ORV_COMn set, COM2 is the built-in stand-in (a demonstration that\n"
    "needs no modem). Once any ORV_COMn names a device or an address, a port no\n"
    "setting names is wired to nothing, and a run whose switches choose it is\n"
    "refused (78).\n"
    "\n"
    "Other settings:\n";

// The help after the ORV_CLOCK row.
const char* const AFTER_CLOCK =
    "  ORV_SEED=N              jitters the timer phase and key timing (0: none)\n"
    "  ORV_TRACE=FILE          writes the line trace (read it with orv-trace)\n"
    "  ORV_REPORT=FILE         writes the run report, JSON Lines, as the run goes\n"
    "  ORV_CHARSET=locale|utf-8|cp437\n"
    "                          what redirected output's code page 437 characters\n"
    "                          are written as\n"
    "\n"
    "Keys: the keyboard is locked while the download runs; Ctrl-C cannot stop it,\n"
    "kill PID can (a modem whose flash was begun must then be downloaded again).\n"
    "\n"
    "Exit codes:\n"
    "  0       the modem reported a successful download\n"
    "  1       declined at the confirmation prompt\n"
    "  3       usage text or about screen shown\n"
    "  4-12    a command-line error (the message names it)\n"
    "  13      the modem is not responding\n"
    "  15      the handshake failed: no modem answered, or its identity was\n"
    "          short or wrong\n"
    "  16, 18  the modem's platform or country is not supported\n"
    "  21, 22, 24-29\n"
    "          an error the modem reported\n"
    "  30      the embedded modem code is corrupted; nothing was touched\n"
    "  32      the modem sent an unexpected byte\n"
    "  71      a standard descriptor was closed and /dev/null cannot stand in\n"
    "  74      the line went away mid-run (the message names it)\n"
    "  78      a setting is unknown, malformed or names a line that cannot be\n"
    "          used; nothing was touched\n"
    "\n"
    "Examples:\n"
    "  orv                                   the demonstration: the stand-in on COM2\n"
    "  ORV_COM1=/dev/ttyUSB0 orv /C=1 /P     one modem on a USB adapter, on COM1\n"
    "  ORV_COM2=/dev/ttyUSB0 ORV_TRACE=run.trace orv /P /B=115200\n"
    "                                        the same on COM2, keeping the trace;\n"
    "                                        orv-trace run.trace says what happened\n"
    "\n"
    "See orv(1), orv-modem(1), orv-trace(1) and orv-gang(1).\n";

// ORV_CLOCK's row, which names the real lines: filled from the settings'
// column to the help's 78 columns.
std::string clock_row() {
    // real_lines_named() supplies the middle of the sentence, so the length can change with the
    // line kinds; a row broken by hand, like those of the other settings, would then no longer
    // fit.
    const std::string words = "real (the default); virtual runs as fast as it can be simulated, never beside a "
                              "real line: " +
                              real_lines_named("a device") + " always runs in real time";
    // 26 is also the width of the label on the next line, so wrapped words line up under the first
    // one. A label of another length needs this number changed with it.
    const std::string column(26, ' ');
    std::string text = "  ORV_CLOCK=real|virtual  ";
    size_t used = text.size(); // columns on the line so far
    bool fresh = true;         // no word on the line yet
    // Greedy wrap, one word a turn. The first line stands at 26 after the label, 30 after "real",
    // 35 after "(the" and 76 after "can"; "be" would make 79, so it opens the second line, which
    // then stands at 28.
    for (size_t at = 0; at < words.size();) {
        size_t end = words.find(' ', at);
        // The last word has no blank after it and runs to the end of the text; at then lies past
        // the size, which ends the loop.
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(at, end - at);
        at = end + 1;
        // The 1 is the blank before the word, and a line of exactly 78 still fits. The first word
        // on a line is exempt: moving an overlong one down would gain no room and leave a line of
        // blanks above it.
        if (!fresh && used + 1 + word.size() > 78) {
            text += "\n" + column;
            used = column.size();
            fresh = true;
        }
        if (!fresh) text += ' ';
        text += word;
        // Counts bytes, which equal columns only while the words are plain ASCII.
        used += (fresh ? 0 : 1) + word.size();
        fresh = false;
    }
    return text + "\n";
}

} // namespace

// The order is that of the printed help. AFTER_KINDS opens with a sentence and no newline of its
// own, so the text from line_kinds_help() has to end its last row with one.
std::string orv_help() { return BEFORE_KINDS + line_kinds_help() + AFTER_KINDS + clock_row() + AFTER_CLOCK; }

} // namespace host
