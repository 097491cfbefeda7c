// Every sentence the analysis gives, in one place.
#include "diagnosis/sentence.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "diagnosis/wire.h"

namespace diagnosis {

namespace {

// Turns a finished Analysis into one English sentence. sentence_for switches on the outcome and
// reads the figures the trackers left in Facts, handing the longer outcomes to helpers of their
// own. Small formatters above and below turn rates, times, shares and bytes into text, and the
// tables in wire supply the accepted values, so wording and checks share one source. Nothing here
// changes the analysis or keeps state. What a fact means depends on the outcome: count is stray
// bytes for one, identity bytes or streamed bytes for another.
std::string rate_text(uint32_t rate) { return rate ? grouped(rate) + " bit/s" : std::string("an unknown rate"); }

std::string seconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

std::string millis(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", ms);
    return text;
}

// Gives a time in timer ticks, the unit of the protocol's waits. It rounds to the nearest tick, so
// a measured time slightly off a whole number of ticks still shows that number.
std::string ticks(double ms) { return grouped((uint64_t)std::lround(ms / wire::TICK_MS)) + " ticks"; }

// Takes a fraction, not a percentage: 0.984 gives "98.4%".
std::string percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", share * 100.0);
    return text;
}

// Names as a sentence lists them: "a, b or c".
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        // The separator goes in front of each name but the first, and " or " is chosen when this
        // name is the last. Two names give "a or b", one name stands alone, and no names give an
        // empty string.
        if (i) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

// Reads the same table that the handshake tests a ready answer against, so the values named here
// are the ones that would have been accepted.
std::string ready_answers() {
    std::vector<std::string> names;
    for (uint8_t b : wire::READY) names.push_back(hex(b));
    return listed(names);
}

// Pass 2 is the modem code; any other number reads as the loader. The same holds for pass_name.
const char* stream_name(int pass) { return pass == 2 ? "the modem code" : "the loader"; }
const char* pass_name(int pass) { return pass == 2 ? "the code pass" : "the loader pass"; }

// The byte as this end took it: its value, or that it came garbled.
std::string received(const Facts& f) {
    // A negative byte_at_pc means this end got no usable value, so the byte as it was sent is
    // shown instead.
    if (f.byte_at_pc >= 0) return hex(f.byte_at_pc);
    return "a garbled byte (" + hex(f.byte) + " as sent)";
}

// There is no default branch, so a compiler that checks switches over enums can point out a kind
// added without words. The return after the switch covers such a value at run time.
std::string phase_words(PhaseKind kind) {
    switch (kind) {
    case PhaseKind::HandshakeLoader: return "the handshake of the loader pass";
    case PhaseKind::Loader: return "the loader stream";
    case PhaseKind::ResetWait: return "the wait for the modem's restart";
    case PhaseKind::HandshakeCode: return "the handshake of the code pass";
    case PhaseKind::Code: return "the modem code stream";
    case PhaseKind::Config: return "the configuration";
    }
    return "the download";
}

// Why the run ended, in brackets: the end mark's own words where it has
// them (a signal, the lost line and its reason, the setting refused).
std::string why_the_run_ended(const Facts& f) {
    if (!f.end_reason.empty()) return " (" + f.end_reason + ")";
    switch (f.exit_code) {
    case wire::LINE_LOST: return " (the serial line went away)";
    case wire::SETTING_REFUSED: return " (a host setting could not be used)";
    case wire::ABORTED_BY_USER: return " (stopped at the keyboard)";
    default: return "";
    }
}

// A trace that stops without the run's end, or a run ended from outside
// before this end decided anything.
std::string incomplete(const Analysis& a, const std::string& where) {
    const Facts& f = a.facts;
    bool in_config = !a.phases.empty() && a.phases.back().kind == PhaseKind::Config;
    if (in_config || (a.code.verdict == wire::VERDICT_OK && a.code.complete)) {
        // Line numbers start at 1, so 0 means that no configuration line had begun.
        std::string at = f.config_line ? "at configuration line " + std::to_string(f.config_line)
                                       : std::string("before the first configuration line");
        if (f.exit_code >= 0)
            return "the download went through, but the run ended with exit code " + std::to_string(f.exit_code) +
                   why_the_run_ended(f) + " " + at;
        return "the download went through, and the trace ends during the configuration, " + at +
               ": the run's end is not in it";
    }
    std::string bytes;
    // A byte count is added only when the last phase is one of the two streams, since only there
    // does it tell how far the data had got.
    if (f.count && !a.phases.empty() &&
        (a.phases.back().kind == PhaseKind::Loader || a.phases.back().kind == PhaseKind::Code))
        bytes = " after " + grouped(f.count) + " bytes";
    if (f.exit_code >= 0)
        return "the run ended with exit code " + std::to_string(f.exit_code) + why_the_run_ended(f) + " during " +
               where + bytes + ", before the modem had said anything wrong";
    return "the trace ends during " + where + bytes +
           ", before this end decided anything: nothing went wrong in the part that is there";
}

// Separates three cases: silence, stray bytes that came garbled, and stray bytes that came through
// but were no ready answer. Each points to another cause, so silence is tested first and garbling
// before the plain case.
std::string no_ready(const Analysis& a) {
    const Facts& f = a.facts;
    std::string asked =
        "the entry sequence" + std::string(a.pass == 2 ? " of the code pass" : "") + " at " + rate_text(f.rate);
    std::string waited = ticks(f.waited_ms);
    if (f.count == 0) {
        // In the second pass the modem has already taken the loader over this same line, so the
        // sentence speaks of the restart and not of the cable.
        if (a.pass == 2)
            return "the modem took the loader but never answered " + asked + " (nothing came back in " + waited +
                   "): it did not restart into the loader";
        return "the modem never answered " + asked + " (nothing came back in " + waited +
               "): check the cable, the port and that the modem is on";
    }
    std::string some = grouped(f.count) + (f.count == 1 ? " byte" : " bytes");
    // The flag describes the first stray byte only, while count covers them all.
    if (f.garbled)
        return "the modem answered " + asked + " with " + some + " that came garbled and no ready answer (" +
               ready_answers() + "): it is set to another bit rate than this end";
    return "the modem answered " + asked + " with " + some + " (the first " + received(f) + ") but no ready answer (" +
           ready_answers() + ") in " + waited + ": it is not ready to take a download";
}

// Expects a status from 24 to 29, with the default branch giving the words for 29. These texts
// differ from modem_error_name because they also place the error in a record.
std::string stream_error(const Analysis& a) {
    const Facts& f = a.facts;
    std::string head = "the modem stopped the stream with " + std::to_string(a.status) + " after " + grouped(f.count) +
                       " bytes of " + stream_name(a.pass) + ": ";
    std::string record = grouped(f.record);
    const Stream& s = stream_of(a, a.pass);
    switch (a.status) {
    case 24: return head + "a bad line checksum in record " + record;
    case 25: return head + "a CRC error in record " + record;
    case 26:
        // The longest gap this end left is set beside the modem's complaint, so that a reader can
        // judge whether the pause came from here.
        return head + "an inter-gap timeout, it waited too long for the next byte of record " + record +
               " (the longest gap this end left was " + millis(s.longest_gap_ms) + ")";
    case 27: return head + "a block erase error at record " + record;
    case 28: return head + "a flash write error at record " + record;
    default: return head + "bad programming voltage at record " + record;
    }
}

// Builds the good sentence in two parts: the download's figures, then a clause on the
// configuration if lines were sent. The time runs from first_ms to the verdict on the modem code,
// so the configuration is not in it.
std::string success(const Analysis& a) {
    std::string s = "the download went through: the loader (" + grouped(a.loader.bytes) +
                    " bytes) and the modem code (" + grouped(a.code.bytes) + " bytes) at " + rate_text(a.rate) +
                    ", the line " + percent(a.code.line_use) + " busy during the modem code, in " +
                    seconds(a.code.verdict_ms - a.first_ms);
    if (a.config.empty()) return s;
    size_t answered = 0, errors = 0, first_error = 0;
    for (const ConfigLine& line : a.config) {
        if (!line.answer.empty()) ++answered;
        if (line.answer.find("ERROR") != std::string::npos && errors++ == 0) first_error = (size_t)line.number;
    }
    size_t n = a.config.size();
    std::string lines = grouped(n) + (n == 1 ? " configuration line" : " configuration lines");
    // Errors are told before missing answers: a run with both reports only the errors.
    if (errors)
        return s + "; of " + lines + ", " + grouped(errors) + " answered ERROR (the first: line " +
               std::to_string(first_error) + ")";
    if (answered == 0) return s + "; the modem answered none of " + lines;
    if (answered < n) return s + "; the modem answered " + grouped(answered) + " of " + lines;
    return s + "; " + lines + " answered";
}

} // namespace

std::string hex(int b) {
    char text[8];
    // The mask keeps a negative value to two digits: a signed -75 prints as 0xB5. Without it the
    // sign extension would give eight digits and overrun what the buffer can show.
    std::snprintf(text, sizeof text, "0x%02X", b & 0xFF);
    return text;
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A rate of 0 stands for not known, as it does in rate_text.
std::string rate_or_unknown(uint32_t rate) { return rate ? grouped(rate) : std::string("?"); }

std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three. For 57600 that
        // is at i = 2, with three left, giving "57,600". The test on i keeps 319820, whose six
        // digits also divide by three, from starting with a comma.
        if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Platforms are listed in signed decimal, the form in which the handshake compares them.
std::string supported_platforms_named() {
    std::vector<std::string> names;
    for (int8_t p : wire::SUPPORTED_PLATFORMS) names.push_back(std::to_string(p));
    return listed(names);
}

std::string supported_countries_named() {
    std::vector<std::string> names;
    for (int8_t c : wire::SUPPORTED_COUNTRIES) names.push_back(hex(c));
    // The byte for any country is a constant outside the table, so it is added by hand and ends
    // the list.
    names.push_back(hex(wire::COUNTRY_ANY));
    return listed(names);
}

// An empty result is a signal to callers: sentence_for then shows the bare byte in hex instead of
// a number with a name.
std::string modem_error_name(int status) {
    switch (status) {
    case 24: return "a bad line checksum";
    case 25: return "a bad CRC";
    case 26: return "an inter-gap timeout";
    case 27: return "a block erase error";
    case 28: return "a write error";
    case 29: return "bad programming voltage";
    default: return "";
    }
}

// Each outcome returns from its own case, and the return at the end serves a value that matches
// none. The facts must have been filled in for that outcome, since the cases read them without
// checking.
std::string sentence_for(const Analysis& a) {
    const Facts& f = a.facts;
    switch (a.outcome) {
    case Outcome::NoDownload:
        // The run's end mark tells why nothing went out.
        if (a.bytes_pc + a.bytes_modem == 0) {
            int e = f.exit_code;
            // The end mark's own reason is more exact than the fixed texts, so it is tried before
            // the tests on single codes. The general sentence for a positive code comes last for
            // the same reason.
            if (e > 0 && !f.end_reason.empty())
                return "the run ended with exit code " + std::to_string(e) + why_the_run_ended(f) +
                       ": nothing was sent to the modem";
            if (e == wire::ABORTED_BY_USER)
                return "the operator answered no at the confirmation: nothing was sent to the modem";
            if (e == wire::USAGE_SHOWN)
                return "the program showed its usage text or about screen: nothing was sent to the modem";
            if (e >= wire::FIRST_COMMAND_LINE_ERROR && e <= wire::LAST_COMMAND_LINE_ERROR)
                return "the command line was refused (exit code " + std::to_string(e) +
                       "): nothing was sent to the modem";
            if (e == wire::IMAGE_CORRUPT) return "the embedded modem code is damaged: nothing was sent to the modem";
            if (e > 0)
                return "the run ended with exit code " + std::to_string(e) + why_the_run_ended(f) +
                       ": nothing was sent to the modem";
        }
        // Reached with no bytes when the exit code explained nothing, for example when it is 0 or
        // negative. An empty line name then means that not even a port was seen.
        if (a.bytes_pc + a.bytes_modem == 0)
            return a.line.empty() ? "the trace holds no line events: nothing of a download is in it"
                                  : "nothing was sent or received on " + a.line + ": the download never began";
        return "no entry sequence went out on " + a.line + ": the trace holds no download";
    case Outcome::Success: return success(a);
    case Outcome::Incomplete:
        return incomplete(a, a.phases.empty() ? std::string("the handshake") : phase_words(a.phases.back().kind));
    case Outcome::NoReady: return no_ready(a);
    case Outcome::EchoInDrain: {
        // During the drain this end still listens at the sending rate, so an echo known to have
        // come at another rate counts as garbled even without the flag. A sent_rate of 0 is
        // unknown and proves nothing.
        bool garbled = f.garbled || (f.sent_rate && f.sent_rate != wire::SYNC_SEND_RATE);
        return "the echo of the sync byte came " + millis(f.after_ms) + " after it, while this end still listened at " +
               rate_text(wire::SYNC_SEND_RATE) + (garbled ? ": it was garbled" : ": it was dropped");
    }
    case Outcome::EchoWrong: {
        std::string s = "the modem answered the sync byte with " + received(f) + " at " +
                        rate_text(wire::SYNC_LISTEN_RATE) + ", " + millis(f.after_ms) +
                        " after it, not with its echo " + hex(wire::SYNC);
        // The sending rate is named only if it is known and differs from the listening rate,
        // because only then does it explain the garbling.
        if (f.garbled && f.sent_rate && f.sent_rate != wire::SYNC_LISTEN_RATE)
            return s + ": it was sent at " + rate_text(f.sent_rate);
        if (f.garbled) return s + ": it was sent at another rate";
        return s;
    }
    case Outcome::EchoMissing:
        // The wait told here starts when the drain is over, not at the sync byte.
        return "the modem never echoed the sync byte: nothing came in the " + seconds(f.waited_ms) +
               " this end listened at " + rate_text(wire::SYNC_LISTEN_RATE) + " after sending it at " +
               rate_text(wire::SYNC_SEND_RATE);
    case Outcome::IdentityShort:
        return "the modem sent only " + std::to_string(f.count) + " of its " + std::to_string(wire::IDENTITY_LENGTH) +
               " identity bytes after the echo, so this end refused it";
    case Outcome::PlatformRefused:
        // The byte is shown both ways because the table is signed: 0xFE would read "platform -2
        // (0xFE)".
        return "the modem reports platform " + std::to_string((int8_t)f.byte) + " (" + hex(f.byte) +
               "), which this download does not support (" + supported_platforms_named() + "): it is another model";
    case Outcome::CountryRefused:
        return "the modem reports country " + hex(f.byte) + ", which this download does not support (" +
               supported_countries_named() + "): it is made for another country";
    case Outcome::ZeroRefused:
        return "the modem's third identity byte was " + hex(f.byte) + " where it must be 0x00, so this end refused it";
    case Outcome::EraseSilent:
        // A negative byte means that no erase start arrived; otherwise it holds the start byte,
        // and it is the end that is missing.
        if (f.byte < 0)
            return "the modem accepted " + std::string(pass_name(a.pass)) +
                   " but never reported the start of its flash erase (nothing in " + seconds(f.waited_ms) + ")";
        return "the modem began its flash erase (" + hex(f.byte) + ") on " + pass_name(a.pass) +
               " but never reported its end (nothing in " + seconds(f.waited_ms) + ")";
    case Outcome::EraseFailed: {
        std::string name = modem_error_name(f.byte);
        // The start byte has no entry in modem_error_name, so a repeated start gets its words
        // here. A named byte reads like "25 (a bad CRC)", an unnamed one in hex.
        if (f.byte == wire::ERASE_STARTED) name = "its erase start, again";
        return "the modem ended its flash erase on " + std::string(pass_name(a.pass)) + " with " +
               (name.empty() ? hex(f.byte) : std::to_string(f.byte) + " (" + name + ")") + " instead of " +
               std::to_string(wire::ERASE_DONE);
    }
    case Outcome::StreamError: return stream_error(a);
    case Outcome::StreamUnknown:
        return "the modem sent " + received(f) + " during " + stream_name(a.pass) + " after " + grouped(f.count) +
               " bytes (record " + grouped(f.record) +
               "), which this end takes for an unknown message: it ended the transfer";
    case Outcome::StreamStalled:
        // The length of the hold comes from the protocol's limit, not from a measured time.
        return "the modem held the line with XOFF after " + grouped(f.count) + " bytes of " + stream_name(a.pass) +
               " and did not let it go in " + ticks(wire::CONGESTION_TICKS * wire::TICK_MS) + " (" +
               seconds(wire::CONGESTION_TICKS * wire::TICK_MS) + ")";
    case Outcome::VerdictMissing: {
        const Stream& s = stream_of(a, a.pass);
        std::string head = "the modem took the whole of " + std::string(stream_name(a.pass)) + " (" + grouped(s.bytes) +
                           " bytes) but gave no verdict in " + ticks(f.waited_ms) + " (" + seconds(f.waited_ms) + ")";
        // A verdict that is there after all came too late for this end, so its delay is added; a
        // negative verdict means none was seen.
        if (s.verdict >= 0) return head + ": its verdict came " + seconds(f.after_ms) + " after the last byte";
        return head;
    }
    case Outcome::VerdictFailed: {
        std::string name = modem_error_name(f.byte);
        const Stream& s = stream_of(a, a.pass);
        return "the modem's verdict on " + std::string(stream_name(a.pass)) + " was " +
               (name.empty() ? hex(f.byte) : std::to_string(f.byte) + " (" + name + ")") + ", not " +
               std::to_string(wire::VERDICT_OK) + ", after all " + grouped(s.bytes) + " bytes had gone out";
    }
    case Outcome::ConfigNotTaken:
        // The number may be one past the last line in the trace, when the hold began before that
        // line's first byte could go out.
        return "the download went through, but the modem did not take configuration line " +
               std::to_string(f.config_line) + ": it held the line with XOFF and never let it go";
    }
    return "the trace could not be read";
}

} // namespace diagnosis
