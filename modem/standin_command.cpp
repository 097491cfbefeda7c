/*
 * Plays the modem once its new code runs: each character is first tried as the end of an entry
 * sequence, then echoed and gathered into a line that a carriage return closes. Answers, the XON
 * after a hold and unsolicited text are all timers on the Standin, so a change of phase silences
 * them together. command_begin() must run first, as it sets the rates and empties the line that
 * command_byte() builds on.
 */
#include "modem/standin_command.h"

#include <algorithm>
#include <cctype>

#include "modem/standin.h"
#include "modem/standin_handshake.h"
#include "modem/modem_wire.h"

namespace modem {

namespace {

constexpr size_t LINE_LIMIT = 1024; // longest command line kept

// A modem that talks on its own in command mode (unsolicited result codes
// without end): one character of its text each period, or back to back.
void chatter(Standin& m, size_t index) {
    static const char text[] = "RING\r\n";
    // The terminating zero is left out of the count, so index 6 is 'R' again.
    m.send(uint8_t(text[index % (sizeof text - 1)]));
    const uint64_t char_ns = 10ull * 1000000000ull / m.core.tx_rate;
    // The wait is at least one character time, so the text never piles up faster than the line can
    // carry it. A chatter_ms of 0 gives back-to-back characters.
    m.after_ns(std::max<uint64_t>(char_ns, uint64_t(m.opt.chatter_ms) * 1000000ull),
               [&m, index] { chatter(m, index + 1); });
}

void answer_line(Standin& m, const std::string& line) {
    bool ok;
    if (m.opt.config == ConfigAnswer::Ok) {
        ok = true;
    } else if (m.opt.config == ConfigAnswer::Error) {
        ok = false;
    } else {
        // A line ends at the carriage return, so the line feed of a CR LF pair opens the next one
        // and is skipped. "\nATZ" and an empty line get OK, "hello" gets ERROR.
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
        const std::string rest = line.substr(i);
        ok = rest.empty() || (rest.size() >= 2 && std::toupper((unsigned char)rest[0]) == 'A' &&
                              std::toupper((unsigned char)rest[1]) == 'T');
    }
    const std::string answer = ok ? "\r\nOK\r\n" : "\r\nERROR\r\n";
    for (size_t i = 0; i < answer.size(); ++i) {
        const char ch = answer[i];
        // All delays count from the same moment: with a delay of 10 ms and a pause of 5, the third
        // character goes at 20 ms. ch is captured by value because answer is gone by then.
        m.after_ms(m.opt.config_delay_ms + uint32_t(i) * m.opt.config_pause_ms, [&m, ch] { m.send(uint8_t(ch)); });
    }
}

} // namespace

void command_begin(Standin& m) {
    m.set_phase(Phase::Command);
    m.core.listen_rate = m.core.operator_rate;
    m.core.tx_rate = m.core.operator_rate;
    m.command.line.clear();
    m.command.chars = 0;
    m.handshake.window_len = 0;
    m.event("new code running, command mode");
    // Comes last, since chatter() divides by tx_rate and its timer would not outlive set_phase().
    if (m.opt.chatter) chatter(m, 0);
}

void command_byte(Standin& m, const HeardChar& c) {
    if (handshake_entry_matched(m, c)) {
        m.core.pass = 0; // a new download begins with the loader
        handshake_entry_heard(m, c.sent_rate);
        return;
    }
    // Counts from 0 across all lines, carriage returns included, so an offset of 0 holds the PC at
    // the first character.
    const uint32_t index = m.command.chars++;
    const XoffHold& x = m.opt.xoff_config;
    if (x.on && index == x.offset) {
        m.send_xoff();
        if (!x.forever) m.after_ms(x.ms, [&m] { m.send_xon(); });
    }
    const bool mute = m.opt.config == ConfigAnswer::Mute;
    if (!mute) m.send(c.byte); // command-mode echo
    if (c.byte == '\r') {
        m.history.config_lines.push_back(m.command.line);
        if (!mute) answer_line(m, m.command.line);
        // Characters beyond LINE_LIMIT are echoed and counted but not kept; the next line starts
        // empty.
        m.command.line.clear();
    } else if (m.command.line.size() < LINE_LIMIT) {
        m.command.line.push_back(char(c.byte));
    }
}

} // namespace modem
