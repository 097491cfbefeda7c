#include "diagnosis/output.h"

#include <cstdio>

#include "diagnosis/sentence.h"

namespace diagnosis {

namespace {

std::string number(double v, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string rate_or_unknown(uint32_t rate) { return rate ? grouped(rate) : std::string("?"); }

std::string hex(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string stream_text(const char* name, const Stream& s) {
    if (!s.seen) return std::string("  ") + name + ": not sent\n";
    std::string out = std::string("  ") + name + ": " + grouped(s.bytes) + " bytes in " + grouped(s.records) +
                      " records" + (s.complete ? "" : " (not all of it)") + " at " + rate_or_unknown(s.rate) +
                      " bit/s from " + number(s.start_ms, 3) + " ms to " + number(s.end_ms, 3) + " ms, line " +
                      number(s.line_use * 100.0, 1) + "% busy\n";
    out += "    XOFF: " + grouped(s.xoff_count) + " spans, " + number(s.xoff_ms, 1) + " ms held in all";
    if (!s.xoff.empty()) {
        double longest = 0;
        for (const XoffSpan& x : s.xoff)
            if (x.ms > longest) longest = x.ms;
        out += ", the longest " + number(longest, 1) + " ms";
    }
    out += "\n    longest gap: " + number(s.longest_gap_ms, 1) + " ms, at " + number(s.longest_gap_at_ms, 3) +
           " ms after " + grouped(s.longest_gap_after) + " bytes\n";
    if (s.verdict >= 0) out += "    verdict: " + std::to_string(s.verdict) + " at " + number(s.verdict_ms, 3) + " ms\n";
    return out;
}

void json_stream(std::string& out, const Stream& s) {
    out += "{\"seen\":" + std::string(s.seen ? "true" : "false") + ",\"bytes\":" + std::to_string(s.bytes) +
           ",\"records\":" + std::to_string(s.records) + ",\"complete\":" + (s.complete ? "true" : "false") +
           ",\"rate\":" + std::to_string(s.rate) + ",\"start_ms\":" + number(s.start_ms, 3) +
           ",\"end_ms\":" + number(s.end_ms, 3) + ",\"line_use\":" + number(s.line_use, 4) +
           ",\"longest_gap_ms\":" + number(s.longest_gap_ms, 3) +
           ",\"longest_gap_at_ms\":" + number(s.longest_gap_at_ms, 3) +
           ",\"longest_gap_after\":" + std::to_string(s.longest_gap_after) +
           ",\"xoff_count\":" + std::to_string(s.xoff_count) + ",\"xoff_ms\":" + number(s.xoff_ms, 3) + ",\"xoff\":[";
    for (size_t i = 0; i < s.xoff.size(); ++i) {
        const XoffSpan& x = s.xoff[i];
        if (i) out += ',';
        out += "{\"t_ms\":" + number(x.start_ms, 3) + ",\"ms\":" + number(x.ms, 3) +
               ",\"bytes\":" + std::to_string(x.bytes) + ",\"ended\":" + (x.ended ? "true" : "false") + "}";
    }
    out += "],\"verdict\":" + std::to_string(s.verdict) + ",\"verdict_ms\":" + number(s.verdict_ms, 3) + "}";
}

} // namespace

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

std::string ends_during(const Analysis& a) {
    return a.phases.empty() ? std::string("none") : phase_name(a.phases.back().kind);
}

const char* end_name(End e) {
    switch (e) {
    case End::Pc: return "pc";
    case End::Modem: return "modem";
    case End::Unknown: break;
    }
    return "unknown";
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back((char)c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.push_back((char)c);
        }
    }
    return out + "\"";
}

std::string render_text(const Analysis& a, const std::string& source) {
    std::string out = source + ": ";
    if (a.end == End::Unknown) {
        out += "no line events in " + grouped(a.trace_lines + a.foreign_lines) + " lines\n";
    } else {
        out += std::string("line ") + a.line + ", traced by " + (a.end == End::Pc ? "orv" : "orv-modem") + ", " +
               grouped(a.trace_lines) + " events from " + number(a.first_ms, 3) + " ms to " + number(a.last_ms, 3) +
               " ms";
        if (a.rate) out += ", " + grouped(a.rate) + " bit/s";
        out += "\n";
    }
    if (a.foreign_lines) out += "  " + grouped(a.foreign_lines) + " lines that are no trace events were skipped\n";
    if (a.other_line_events) out += "  " + grouped(a.other_line_events) + " events on other lines were left out\n";
    if (a.overruns) out += "  " + grouped(a.overruns) + " receiver overruns\n";
    if (!a.phases.empty()) {
        out += "Phases:\n";
        for (const Phase& p : a.phases) {
            char row[160];
            std::snprintf(row, sizeof row, "  %12.3f ms  %-17s %10.3f s\n", p.start_ms, phase_name(p.kind),
                          (p.end_ms - p.start_ms) / 1000.0);
            out += row;
        }
    }
    int pass = 0;
    for (const HandshakeByte& h : a.handshake) {
        if (h.pass != pass) {
            pass = h.pass;
            out += std::string("Handshake, ") + (pass == 2 ? "code" : "loader") + " pass:\n" +
                   "          time ms  from   byte    sent at  sampled at\n";
        }
        char row[200];
        std::snprintf(row, sizeof row, "  %15.3f  %-5s  %s  %9s  %10s  %s%s\n", h.t_ms, h.from_pc ? "PC" : "modem",
                      hex(h.byte).c_str(), rate_or_unknown(h.sent_rate).c_str(),
                      rate_or_unknown(h.sampled_rate).c_str(), h.role.c_str(), h.garbled ? ", garbled" : "");
        out += row;
    }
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
    if (a.end != End::Unknown && !a.end_seen)
        out += "The trace ends during " + ends_during(a) + ": the run's end is not in it\n";
    if (a.status >= 0) out += "Exit code at the PC: " + std::to_string(a.status) + "\n";
    out += a.sentence + "\n";
    return out;
}

std::string render_json(const Analysis& a, const std::string& source) {
    std::string out = "{\"source\":" + json_string(source) + ",\"line\":" + json_string(a.line) + ",\"end\":\"" +
                      end_name(a.end) + "\",\"trace_lines\":" + std::to_string(a.trace_lines) +
                      ",\"foreign_lines\":" + std::to_string(a.foreign_lines) +
                      ",\"other_line_events\":" + std::to_string(a.other_line_events) +
                      ",\"first_ms\":" + number(a.first_ms, 3) + ",\"last_ms\":" + number(a.last_ms, 3) +
                      ",\"rate\":" + std::to_string(a.rate) + ",\"bytes_pc\":" + std::to_string(a.bytes_pc) +
                      ",\"bytes_modem\":" + std::to_string(a.bytes_modem) +
                      ",\"overruns\":" + std::to_string(a.overruns) + ",\"garbled\":" + std::to_string(a.garbled) +
                      ",\"outcome\":\"" + outcome_name(a.outcome) + "\",\"pass\":" + std::to_string(a.pass) +
                      ",\"exit\":" + std::to_string(a.status) + ",\"failed_ms\":" + number(a.failed_ms, 3) +
                      ",\"sentence\":" + json_string(a.sentence) + ",\"end_seen\":" +
                      (a.end_seen ? "true" : "false") + ",\"ends_during\":" +
                      (a.end_seen ? std::string("null") : "\"" + ends_during(a) + "\"") +
                      ",\"flash_erased\":" + (a.flash_erased ? "true" : "false") + ",\"phases\":[";
    for (size_t i = 0; i < a.phases.size(); ++i) {
        const Phase& p = a.phases[i];
        if (i) out += ',';
        out += std::string("{\"phase\":\"") + phase_name(p.kind) + "\",\"start_ms\":" + number(p.start_ms, 3) +
               ",\"end_ms\":" + number(p.end_ms, 3) + ",\"rate\":" + std::to_string(p.rate) + "}";
    }
    out += "],\"handshake\":[";
    for (size_t i = 0; i < a.handshake.size(); ++i) {
        const HandshakeByte& h = a.handshake[i];
        if (i) out += ',';
        out += "{\"pass\":" + std::to_string(h.pass) + ",\"t_ms\":" + number(h.t_ms, 3) + ",\"from\":\"" +
               (h.from_pc ? "pc" : "modem") + "\",\"byte\":" + std::to_string(h.byte) +
               ",\"sent_rate\":" + std::to_string(h.sent_rate) + ",\"sampled_rate\":" + std::to_string(h.sampled_rate) +
               ",\"garbled\":" + (h.garbled ? "true" : "false") + ",\"role\":" + json_string(h.role) + "}";
    }
    out += "],\"loader\":";
    json_stream(out, a.loader);
    out += ",\"code\":";
    json_stream(out, a.code);
    out += ",\"config\":[";
    for (size_t i = 0; i < a.config.size(); ++i) {
        const ConfigLine& c = a.config[i];
        if (i) out += ',';
        out += "{\"line\":" + std::to_string(c.number) + ",\"t_ms\":" + number(c.t_ms, 3) +
               ",\"text\":" + json_string(c.text) + ",\"complete\":" + (c.complete ? "true" : "false") +
               ",\"answer\":" + json_string(c.answer) + ",\"answer_ms\":" + number(c.answer_ms, 3) + "}";
    }
    out += "]}\n";
    return out;
}

} // namespace diagnosis
