// orv-modem's command line: where the line is, the stand-in's options and the
// files it writes or checks against.
#include "modem/program/args.h"

#include <cstdlib>

namespace modem {

namespace {

constexpr uint32_t LOWEST_RATE = 50;
constexpr uint32_t HIGHEST_RATE = 4000000;
constexpr int TTY_QUIET_EXIT_S = 30;
// A device far enough off its rate that nothing would work: no line is.
constexpr uint32_t SLOWEST_PERCENT = 50;

} // namespace

const char* const ORV_MODEM_USAGE =
    "usage: orv-modem (--pty | --tty PATH | --listen HOST:PORT) [--options TEXT]\n"
    "                 [--trace FILE] [--rate BITS] [--verify-loader FILE] [--verify-code FILE]\n"
    "                 [--timeout SECONDS] [--quiet-exit SECONDS] [--unpaced | --slower PERCENT]\n"
    "       orv-modem --help | -h | --version\n";

const char* const ORV_MODEM_HELP =
    "\n"
    "The Halvane modem's side of a download, standing in for a modem: it answers\n"
    "the entry sequence, the sync exchange and the pass code, erases, checks and\n"
    "writes every record, paces the PC with XON/XOFF, gives its verdicts, restarts\n"
    "and answers configuration lines, and shows any fault it is ordered to. It\n"
    "prints its record of the download when the downloader lets go of the line.\n"
    "\n"
    "Where the line is (one of):\n"
    "  --pty               makes a pty pair; the first line on standard output is\n"
    "                      the path for orv (ORV_COM2=PATH)\n"
    "  --tty PATH          a serial device, held for this program alone and put\n"
    "                      back as it was found\n"
    "  --listen HOST:PORT  accepts one TCP connection; the first line on standard\n"
    "                      output is the address for orv (ORV_COM2=tcp:HOST:PORT;\n"
    "                      port 0 picks one)\n"
    "\n"
    "Options:\n"
    "  --options TEXT      how the stand-in behaves and which faults it shows\n"
    "                      (below), the same text as after ORV_COMn=modem:\n"
    "  --trace FILE        the line trace from the modem's side (orv-trace reads it)\n"
    "  --rate BITS         the downloader's rate where the line cannot tell it\n"
    "                      (57600); on TCP give the rate of orv's /B\n"
    "  --verify-loader FILE, --verify-code FILE\n"
    "                      the image file the flash must hold after that pass\n"
    "  --timeout SECONDS   gives up after this long (600)\n"
    "  --quiet-exit SECONDS\n"
    "                      ends after this long without a byte once something was\n"
    "                      heard (--tty: 30; otherwise 0, never)\n"
    "  --unpaced           takes bytes as they come, faster than the line's rate\n"
    "  --slower PERCENT    a modem this far below its nominal rate (0 to 50)\n"
    "  --help, -h          this text; --version: the version\n"
    "\n"
    "The option text: items KEY=VALUE (or a bare KEY) separated by commas; numbers\n"
    "decimal or 0x hexadecimal, a BYTE 0 to 255, times in milliseconds; A/B gives\n"
    "the loader pass A and the code pass B.\n"
    "  silent                      hears everything, never sends a byte\n"
    "  start=old|loader            expects the loader pass (old) or runs the loader\n"
    "  ready=0x3f|0xe3|0xe4|none   the answer to the entry sequence (0x3f)\n"
    "  junk=N                      N stray bytes before the ready answer (0)\n"
    "  echo=ok|none|BYTE           the answer to the sync byte (ok: 0x51)\n"
    "  echo-delay-ms=N             sync byte heard to echo (150)\n"
    "  country= platform= zero= last=BYTE\n"
    "                              the identity bytes (0, 13, 0, 1): a platform or\n"
    "                              country the downloader does not support ends\n"
    "                              its run 16 or 18, a nonzero zero byte 15\n"
    "  short-identity=N            sends only the first N (0 to 4) identity bytes\n"
    "  erase-start=BYTE|none erase-end=BYTE|none\n"
    "                              the erase status bytes (21, 22)\n"
    "  erase-ms=N                  the erase time (1500)\n"
    "  fail-loader=BYTE@OFFSET fail-code=BYTE@OFFSET\n"
    "                              sends BYTE (24 to 29: a modem error) once OFFSET\n"
    "                              bytes of that stream are heard, and gives the\n"
    "                              stream up\n"
    "  xoff-loader=MS|forever@OFFSET xoff-code=MS|forever@OFFSET\n"
    "                              holds the PC with XOFF once OFFSET bytes of that\n"
    "                              stream are heard, XON after MS (never: forever)\n"
    "  xoff-config=MS|forever@N    the same after N configuration characters\n"
    "  xon-at-end=yes|no           a PC still held at the end-of-file record is let\n"
    "                              go with an XON (yes), or the modem restarts and\n"
    "                              forgets it paused the PC\n"
    "  verdict-loader=BYTE|none verdict-code=BYTE|none\n"
    "                              the verdict after a stream (20: good)\n"
    "  calc-ms=N                   end-of-file record to verdict (400)\n"
    "  restart-ms=N                verdict 20 to running again (600/2000)\n"
    "  config=auto|ok|error|mute   the answer to a configuration line (auto: OK for\n"
    "                              an empty line or one starting AT, else ERROR;\n"
    "                              mute: no echo and no answer)\n"
    "  config-delay-ms=N           carriage return to answer (40)\n"
    "  config-pause-ms=N           pause between the answer's characters (0)\n"
    "  chatter-ms=N                in command mode, one byte every N ms without end\n"
    "                              (0: a flood)\n"
    "  buffer=N highwater=N lowwater=N\n"
    "                              receive buffer, XOFF above, XON at or below\n"
    "                              (256, 192, 64)\n"
    "  flash-write-us-per-byte=N   flash write time per data byte (250)\n"
    "  gap-limit-ms=N              longest gap inside a stream before 26 (2000)\n"
    "\n"
    "Exit codes: 0 the download ended as the options ordered; 1 it did not; 2 an\n"
    "unreadable command line or option text; 3 the line could not be opened.\n"
    "\n"
    "Examples:\n"
    "  orv-modem --pty --options fail-code=25@150000\n"
    "                      prints /dev/pts/N; ORV_COM2=/dev/pts/N orv /P then ends\n"
    "                      25, \"Modem reports bad CRC\"\n"
    "  orv-modem --tty /dev/ttyUSB1 --trace modem.trace\n"
    "                      the modem's side on a second adapter, cross-wired to\n"
    "                      the first\n"
    "\n"
    "See orv-modem(1) and orv(1).\n";

bool parse_whole_number(const std::string& s, uint32_t& out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    out = (uint32_t)std::strtoul(s.c_str(), nullptr, 10);
    return true;
}

bool parse_args(int argc, const char* const* argv, Args& a, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) {
                error = k + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        auto number = [&](uint32_t& n) {
            std::string v;
            if (!value(v)) return false;
            if (!parse_whole_number(v, n)) {
                error = k + " takes a whole number, not \"" + v + "\"";
                return false;
            }
            return true;
        };
        uint32_t n = 0;
        if (k == "--pty") a.mode = LineMode::Pty;
        else if (k == "--tty") {
            if (!value(a.path)) return false;
            a.mode = LineMode::Tty;
        } else if (k == "--listen") {
            if (!value(a.listen)) return false;
            a.mode = LineMode::Listen;
        } else if (k == "--options") {
            if (!value(a.options)) return false;
        } else if (k == "--trace") {
            if (!value(a.trace)) return false;
        } else if (k == "--verify-loader") {
            if (!value(a.verify[0])) return false;
        } else if (k == "--verify-code") {
            if (!value(a.verify[1])) return false;
        } else if (k == "--rate") {
            if (!number(a.rate)) return false;
            if (a.rate < LOWEST_RATE || a.rate > HIGHEST_RATE) {
                error = "--rate " + std::to_string(a.rate) + " is out of range: give " + std::to_string(LOWEST_RATE) +
                        " to " + std::to_string(HIGHEST_RATE) + " bit/s";
                return false;
            }
        } else if (k == "--timeout") {
            if (!number(a.timeout_s)) return false;
        } else if (k == "--quiet-exit") {
            if (!number(n)) return false;
            a.quiet_exit_s = (int)n;
        } else if (k == "--unpaced") a.paced = false;
        else if (k == "--slower") {
            if (!number(a.slower_percent)) return false;
            if (a.slower_percent > SLOWEST_PERCENT) {
                error = "--slower " + std::to_string(a.slower_percent) + " is out of range: give 0 to " +
                        std::to_string(SLOWEST_PERCENT) + " percent";
                return false;
            }
        } else if (k == "--help" || k == "-h") {
            a.help = true;
            return true;
        } else if (k == "--version") {
            a.version = true;
            return true;
        } else {
            error = "unknown argument " + k;
            return false;
        }
    }
    if (!a.paced && a.slower_percent) {
        error = "--slower sets the pace the line takes bytes at: leave out --unpaced";
        return false;
    }
    if (a.mode == LineMode::None) {
        error = "say where the line is: --pty, --tty PATH or --listen HOST:PORT";
        return false;
    }
    return true;
}

int quiet_exit_seconds(const Args& a) {
    if (a.quiet_exit_s >= 0) return a.quiet_exit_s;
    return a.mode == LineMode::Tty ? TTY_QUIET_EXIT_S : 0;
}

} // namespace modem
