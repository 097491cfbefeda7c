/*
 * Turns a finished analysis into plain text or one JSON document, and supplies the outcome and
 * phase names that the HTML page uses as well. Both renderers only read the analysis and return a
 * string; printing is left to the caller. The text leaves out what is empty or unknown and ends
 * with the sentence, while the JSON keeps the same keys for every trace so that a program can rely
 * on them. The byte bins and the rate changes appear in neither.
 */
#include "diagnosis/output.h"

#include <cstdio>

#include "diagnosis/sentence.h"
#include "json/writer.h"

namespace diagnosis {

namespace {

// Gives two to three indented lines, or the single line "not sent" for a stream that never began,
// whose other figures would mean nothing.
std::string stream_text(const char* name, const Stream& s) {
    if (!s.seen) return std::string("  ") + name + ": not sent\n";
    std::string out = std::string("  ") + name + ": " + grouped(s.bytes) + " bytes in " + grouped(s.records) +
                      " records" + (s.complete ? "" : " (not all of it)") + " at " + rate_or_unknown(s.rate) +
                      " bit/s from " + fixed(s.start_ms, 3) + " ms to " + fixed(s.end_ms, 3) + " ms, line " +
                      fixed(s.line_use * 100.0, 1) + "% busy\n";
    out += "    XOFF: " + grouped(s.xoff_count) + " spans, " + fixed(s.xoff_ms, 1) + " ms held in all";
    if (!s.xoff.empty()) {
        // The longest hold is searched among the listed spans, while the count and the total come
        // from the stream's own figures. With an empty list the phrase is left out rather than
        // shown as 0.
        double longest = 0;
        for (const XoffSpan& x : s.xoff)
            if (x.ms > longest) longest = x.ms;
        out += ", the longest " + fixed(longest, 1) + " ms";
    }
    out += "\n    longest gap: " + fixed(s.longest_gap_ms, 1) + " ms, at " + fixed(s.longest_gap_at_ms, 3) +
           " ms after " + grouped(s.longest_gap_after) + " bytes\n";
    // A verdict of 0 is a real one; a negative value means none was seen, and the line is left
    // out.
    if (s.verdict >= 0) out += "    verdict: " + std::to_string(s.verdict) + " at " + fixed(s.verdict_ms, 3) + " ms\n";
    return out;
}

// Times to the microsecond, as the trace has them.
json::Number ms(double v) { return json::fixed(v, 3); }

// Writes one stream as an object under the given key. An unseen stream gets the same keys, with
// "seen" false, so a reader must check that before using the figures. The writer must stand inside
// an open object when this is called.
void json_stream(json::Writer& w, const char* name, const Stream& s) {
    w.key(name)
        .begin_object()
        .field("seen", s.seen)
        .field("bytes", s.bytes)
        .field("records", s.records)
        .field("complete", s.complete)
        .field("rate", s.rate)
        .field("start_ms", ms(s.start_ms))
        .field("end_ms", ms(s.end_ms))
        .field("line_use", json::fixed(s.line_use, 4))
        .field("longest_gap_ms", ms(s.longest_gap_ms))
        .field("longest_gap_at_ms", ms(s.longest_gap_at_ms))
        .field("longest_gap_after", s.longest_gap_after)
        .field("xoff_count", s.xoff_count)
        .field("xoff_ms", ms(s.xoff_ms))
        .key("xoff")
        .begin_array();
    // The chain above leaves the "xoff" array open; the spans go into it here and the chain after
    // the loop closes it. Anything written in between would land in the array.
    for (const XoffSpan& x : s.xoff)
        w.begin_object()
            .field("t_ms", ms(x.start_ms))
            .field("ms", ms(x.ms))
            .field("bytes", x.bytes)
            .field("ended", x.ended)
            .end_object();
    // The verdict is written as it is, so a negative number in the document means that there was
    // none.
    w.end_array().field("verdict", s.verdict).field("verdict_ms", ms(s.verdict_ms)).end_object();
}

} // namespace

// These words are the "outcome" value in the JSON and also stand in the page's summary, so
// changing one breaks whatever compares against it. The switch has no default, so a compiler can
// point out an outcome left without a name.
const char* outcome_name(Outcome o) {
    switch (o) {
    case Outcome::NoDownload: return "no-download";
    case Outcome::Success: return "success";
    case Outcome::Incomplete: return "incomplete";
    case Outcome::NoReady: return "no-ready-answer";
    case Outcome::EchoInDrain: return "echo-in-drain";
    case Outcome::EchoMissing: return "no-echo";
    case Outcome::EchoWrong: return "wrong-echo";
    case Outcome::IdentityShort: return "short-identity";
    case Outcome::PlatformRefused: return "platform-refused";
    case Outcome::CountryRefused: return "country-refused";
    case Outcome::ZeroRefused: return "zero-byte-refused";
    case Outcome::EraseSilent: return "no-erase-status";
    case Outcome::EraseFailed: return "erase-failed";
    case Outcome::StreamError: return "stream-error";
    case Outcome::StreamUnknown: return "stream-unknown-byte";
    case Outcome::StreamStalled: return "stream-stalled";
    case Outcome::VerdictMissing: return "no-verdict";
    case Outcome::VerdictFailed: return "verdict-failed";
    case Outcome::ConfigNotTaken: return "config-not-taken";
    }
    return "?";
}

// The last phase in the list is the one the trace stops in, so the phases must be in time order.
// An analysis without phases gives "none" and does not touch back(), which needs an element. The
// text, the JSON and the page share this answer.
std::string ends_during(const Analysis& a) {
    return a.phases.empty() ? std::string("none") : phase_name(a.phases.back().kind);
}

// Unknown leaves the switch and shares the last return with any value outside the enumeration.
const char* end_name(End e) {
    switch (e) {
    case End::Pc: return "pc";
    case End::Modem: return "modem";
    case End::Unknown: break;
    }
    return "unknown";
}

std::string render_text(const Analysis& a, const std::string& source) {
    std::string out = source + ": ";
    // Without a known end there were no events to take a line or times from, so the header gives
    // only the number of lines read, trace and foreign ones together.
    if (a.end == End::Unknown) {
        out += "no line events in " + grouped(a.trace_lines + a.foreign_lines) + " lines\n";
    } else {
        out += std::string("line ") + a.line + ", traced by " + (a.end == End::Pc ? "orv" : "orv-modem") + ", " +
               grouped(a.trace_lines) + " events from " + fixed(a.first_ms, 3) + " ms to " + fixed(a.last_ms, 3) +
               " ms";
        if (a.rate) out += ", " + grouped(a.rate) + " bit/s";
        out += "\n";
    }
    if (a.foreign_lines)
        out += "  " + grouped(a.foreign_lines) +
               (a.foreign_lines == 1 ? " line that is no trace event was skipped\n"
                                     : " lines that are no trace events were skipped\n");
    if (a.other_line_events) out += "  " + grouped(a.other_line_events) + " events on other lines were left out\n";
    if (a.overruns) out += "  " + grouped(a.overruns) + " receiver overruns\n";
    if (!a.phases.empty()) {
        out += "Phases:\n";
        for (const Phase& p : a.phases) {
            // snprintf never writes past the row's size. The fixed widths line up the columns: a
            // phase from 1500 to 4000 ms shows its start as 1500.000 and its length as 2.500 s.
            char row[160];
            std::snprintf(row, sizeof row, "  %12.3f ms  %-17s %10.3f s\n", p.start_ms, phase_name(p.kind),
                          (p.end_ms - p.start_ms) / 1000.0);
            out += row;
        }
    }
    // The pass of the heading printed last. It starts at 0, which is no pass, so the first byte
    // prints a heading, and another follows when the pass changes. The bytes must be grouped by
    // pass, or headings would repeat.
    int pass = 0;
    for (const HandshakeByte& h : a.handshake) {
        if (h.pass != pass) {
            pass = h.pass;
            out += std::string("Handshake, ") + (pass == 2 ? "code" : "loader") + " pass:\n" +
                   "          time ms  from   byte    sent at  sampled at\n";
        }
        char row[200];
        // The strings made by hex and rate_or_unknown are temporaries that live until the end of
        // this statement, so their pointers are valid for the call but must not be kept.
        std::snprintf(row, sizeof row, "  %15.3f  %-5s  %s  %9s  %10s  %s%s\n", h.t_ms, h.from_pc ? "PC" : "modem",
                      hex(h.byte).c_str(), rate_or_unknown(h.sent_rate).c_str(),
                      rate_or_unknown(h.sampled_rate).c_str(), h.role.c_str(), h.garbled ? ", garbled" : "");
        out += row;
    }
    // If one stream was seen both are listed, so a run that stopped after the loader says "modem
    // code: not sent" outright.
    if (a.loader.seen || a.code.seen) {
        out += "Streams:\n";
        out += stream_text("loader", a.loader);
        out += stream_text("modem code", a.code);
    }
    if (!a.config.empty()) {
        out += "Configuration:\n";
        for (const ConfigLine& c : a.config)
            out += "  line " + std::to_string(c.number) + " \"" + c.text + "\"" +
                   (c.complete ? "" : " (not all sent)") + " -> \"" + c.answer + "\"\n";
    }
    // Tells a trace that was cut off from a run that ended. It is left out when no events were
    // found, as there is then no run to speak of.
    if (a.end != End::Unknown && !a.end_seen)
        out += "The trace ends during " + ends_during(a) + ": the run's end is not in it\n";
    if (a.status >= 0) out += "Exit code at the PC: " + std::to_string(a.status) + "\n";
    out += a.sentence + "\n";
    return out;
}

// Builds the document in one pass, so the order of the calls is the order of the keys, and each
// begin needs its end at the same depth. Lists such as the phases are opened at the end of one
// chain, filled in a loop and closed at the start of the next.
std::string render_json(const Analysis& a, const std::string& source) {
    json::Writer w(json::Escape::AsciiBytes);
    w.begin_object()
        .field("source", source)
        .field("line", a.line)
        .field("end", end_name(a.end))
        .field("trace_lines", a.trace_lines)
        .field("foreign_lines", a.foreign_lines)
        .field("other_line_events", a.other_line_events)
        .field("first_ms", ms(a.first_ms))
        .field("last_ms", ms(a.last_ms))
        .field("rate", a.rate)
        .field("bytes_pc", a.bytes_pc)
        .field("bytes_modem", a.bytes_modem)
        .field("overruns", a.overruns)
        .field("garbled", a.garbled)
        .field("outcome", outcome_name(a.outcome))
        .field("pass", a.pass)
        .field("exit", a.status)
        .field("failed_ms", ms(a.failed_ms))
        .field("sentence", a.sentence)
        .field("end_seen", a.end_seen);
    // The key is written either way: null when the run's end was seen, otherwise the phase's name.
    // A reader can therefore tell "ended" from "none", which means that there were no phases.
    if (a.end_seen) w.null_field("ends_during");
    else w.field("ends_during", ends_during(a));
    w.field("flash_erased", a.flash_erased).key("phases").begin_array();
    for (const Phase& p : a.phases)
        w.begin_object()
            .field("phase", phase_name(p.kind))
            .field("start_ms", ms(p.start_ms))
            .field("end_ms", ms(p.end_ms))
            .field("rate", p.rate)
            .end_object();
    w.end_array().key("handshake").begin_array();
    for (const HandshakeByte& h : a.handshake)
        w.begin_object()
            .field("pass", h.pass)
            .field("t_ms", ms(h.t_ms))
            .field("from", h.from_pc ? "pc" : "modem")
            .field("byte", h.byte)
            .field("sent_rate", h.sent_rate)
            .field("sampled_rate", h.sampled_rate)
            .field("garbled", h.garbled)
            .field("role", h.role)
            .end_object();
    w.end_array();
    // Both streams are written even if neither was seen, unlike in the text, where the section is
    // then dropped.
    json_stream(w, "loader", a.loader);
    json_stream(w, "code", a.code);
    w.key("config").begin_array();
    for (const ConfigLine& c : a.config)
        w.begin_object()
            .field("line", c.number)
            .field("t_ms", ms(c.t_ms))
            .field("text", c.text)
            .field("complete", c.complete)
            .field("answer", c.answer)
            .field("answer_ms", ms(c.answer_ms))
            .end_object();
    // Closes the configuration array and then the outermost object; the newline after it ends the
    // output as a text line.
    w.end_array().end_object().white("\n");
    return w.text();
}

} // namespace diagnosis
