/*
 * Turns one comma-separated text into settings laid over whatever the caller already had.
 * parse_options cuts the text into items, looks most keys up in a table and hands the value to
 * that key's parser; the parsers are stacked, from digits up through bytes and @OFFSET forms to
 * pairs for the two passes. Items apply left to right, so a repeated key keeps its last value. A
 * parser may leave a partial result behind when it fails, which goes unseen because the working
 * copy reaches the caller only after the final check has passed.
 */
#include "modem/options.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <vector>

namespace modem {

namespace {

// Blank text comes back empty. The casts matter because isspace is undefined for negative char
// values other than EOF.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Decimal or 0x-hex, no sign, no trailing text, at most max.
bool parse_number(const std::string& text, uint64_t max, uint64_t& out) {
    std::string t = lower(trim(text));
    int base = 10;
    size_t i = 0;
    // A bare 0x is too short for this test, so it is read as decimal and refused at the x.
    if (t.size() > 2 && t[0] == '0' && t[1] == 'x') {
        base = 16;
        i = 2;
    }
    if (i >= t.size()) return false;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else return false;
        v = v * unsigned(base) + d;
        // Testing after each digit keeps v at or below max before the next multiplication: with
        // max 255, 256 is refused at its last digit, and a very long number stops long before 64
        // bits overflow.
        if (v > max) return false;
    }
    out = v;
    return true;
}

// The result is an int so that NO_BYTE, -1, stays distinct from 0 to 255. Where none_ok is false,
// the word none fails as a malformed number.
bool parse_byte(const std::string& t, int& out, bool none_ok) {
    if (none_ok && lower(trim(t)) == "none") {
        out = NO_BYTE;
        return true;
    }
    uint64_t v;
    if (!parse_number(t, 0xFF, v)) return false;
    out = int(v);
    return true;
}

bool parse_u32(const std::string& t, uint32_t& out, uint32_t max = 0xFFFFFFFFu) {
    uint64_t v;
    if (!parse_number(t, max, v)) return false;
    out = uint32_t(v);
    return true;
}

// Wants exactly one @; an empty half is passed on, and the number parsers refuse it.
bool split_at(const std::string& t, std::string& left, std::string& right) {
    size_t at = t.find('@');
    if (at == std::string::npos || t.find('@', at + 1) != std::string::npos) return false;
    left = t.substr(0, at);
    right = t.substr(at + 1);
    return true;
}

// 24@0x100 gives byte 24 at offset 256. The word none is refused here, since a fault has to name a
// byte to send.
bool parse_fault(const std::string& t, StreamFault& out) {
    std::string b, o;
    int byte;
    if (!split_at(t, b, o) || !parse_byte(b, byte, false) || !parse_u32(o, out.offset)) return false;
    out.byte = uint8_t(byte);
    out.on = true;
    return true;
}

// 500@64 gives a hold of 500 ms at offset 64. forever@64 sets the flag and zeroes ms, so a
// repeated key does not keep the time from its earlier item.
bool parse_hold(const std::string& t, XoffHold& out) {
    std::string m, o;
    if (!split_at(t, m, o) || !parse_u32(o, out.offset)) return false;
    if (lower(trim(m)) == "forever") {
        out.forever = true;
        out.ms = 0;
    } else {
        if (!parse_u32(m, out.ms)) return false;
        out.forever = false;
    }
    out.on = true;
    return true;
}

// "A" for both passes or "A/B" for the loader pass and the code pass.
template <typename T, typename F>
bool per_pass(const std::string& t, PerPass<T>& out, F one) {
    // 5 fills both passes with 5, 5/7 gives the loader pass 5 and the code pass 7, and 5/7/9 is
    // refused.
    size_t slash = t.find('/');
    if (slash == std::string::npos) {
        T v{};
        if (!one(t, v)) return false;
        out.loader = out.code = v;
        return true;
    }
    if (t.find('/', slash + 1) != std::string::npos) return false;
    // Both halves must parse before either is stored, so 5/x changes nothing in out. An empty
    // half, as in 5/, is left for the value parser to refuse.
    T a{}, b{};
    if (!one(t.substr(0, slash), a) || !one(t.substr(slash + 1), b)) return false;
    out.loader = a;
    out.code = b;
    return true;
}

auto byte_or_none = [](const std::string& t, int& v) { return parse_byte(t, v, true); };
auto byte_only = [](const std::string& t, int& v) { return parse_byte(t, v, false); };
auto ms_value = [](const std::string& t, uint32_t& v) { return parse_u32(t, v); };

// A well-formed byte outside the three ready answers is still refused; v holds it by then, but
// per_pass discards its temporary.
bool ready_value(const std::string& t, int& v) {
    if (!parse_byte(t, v, true)) return false;
    return v == NO_BYTE || v == wire::READY || v == wire::READY_ALT1 || v == wire::READY_ALT2;
}

bool echo_value(const std::string& t, int& v) {
    if (lower(trim(t)) == "ok") {
        v = wire::SYNC_ECHO;
        return true;
    }
    return parse_byte(t, v, true);
}

} // namespace

bool parse_options(const std::string& text, Options& out, std::string& error) {
    // Work on a copy: a text that fails at its last item leaves out as it was.
    Options o = out;
    // The entries capture o by reference, so the table is built anew on each call and its
    // functions must not outlive it.
    const std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> keys = {
        {"ready", [&](const std::string& v) { return per_pass(v, o.ready, ready_value); }},
        {"junk",
         [&](const std::string& v) {
             return per_pass(v, o.junk, [](const std::string& t, uint32_t& n) { return parse_u32(t, n, 4096); });
         }},
        {"echo", [&](const std::string& v) { return per_pass(v, o.echo, echo_value); }},
        {"echo-delay-ms", [&](const std::string& v) { return per_pass(v, o.echo_delay_ms, ms_value); }},
        {"country", [&](const std::string& v) { return per_pass(v, o.country, byte_only); }},
        {"platform", [&](const std::string& v) { return per_pass(v, o.platform, byte_only); }},
        {"zero", [&](const std::string& v) { return per_pass(v, o.zero, byte_only); }},
        {"last", [&](const std::string& v) { return per_pass(v, o.last, byte_only); }},
        {"short-identity",
         [&](const std::string& v) {
             return per_pass(v, o.identity_count,
                             [](const std::string& t, uint32_t& n) { return parse_u32(t, n, wire::IDENTITY_LENGTH); });
         }},
        {"erase-start", [&](const std::string& v) { return per_pass(v, o.erase_start, byte_or_none); }},
        {"erase-end", [&](const std::string& v) { return per_pass(v, o.erase_end, byte_or_none); }},
        {"erase-ms", [&](const std::string& v) { return per_pass(v, o.erase_ms, ms_value); }},
        {"fail-loader", [&](const std::string& v) { return parse_fault(v, o.fail.loader); }},
        {"fail-code", [&](const std::string& v) { return parse_fault(v, o.fail.code); }},
        {"xoff-loader", [&](const std::string& v) { return parse_hold(v, o.xoff.loader); }},
        {"xoff-code", [&](const std::string& v) { return parse_hold(v, o.xoff.code); }},
        {"xoff-config", [&](const std::string& v) { return parse_hold(v, o.xoff_config); }},
        {"xon-at-end",
         [&](const std::string& v) {
             std::string t = lower(trim(v));
             if (t != "yes" && t != "no") return false;
             o.xon_at_end = t == "yes";
             return true;
         }},
        {"verdict-loader", [&](const std::string& v) { return byte_or_none(v, o.verdict.loader); }},
        {"verdict-code", [&](const std::string& v) { return byte_or_none(v, o.verdict.code); }},
        {"calc-ms", [&](const std::string& v) { return per_pass(v, o.calc_ms, ms_value); }},
        {"restart-ms", [&](const std::string& v) { return per_pass(v, o.restart_ms, ms_value); }},
        {"config",
         [&](const std::string& v) {
             std::string t = lower(trim(v));
             if (t == "auto") o.config = ConfigAnswer::Auto;
             else if (t == "ok") o.config = ConfigAnswer::Ok;
             else if (t == "error") o.config = ConfigAnswer::Error;
             else if (t == "mute") o.config = ConfigAnswer::Mute;
             else return false;
             return true;
         }},
        {"config-delay-ms", [&](const std::string& v) { return parse_u32(v, o.config_delay_ms); }},
        {"config-pause-ms", [&](const std::string& v) { return parse_u32(v, o.config_pause_ms); }},
        {"chatter-ms", [&](const std::string& v) { return o.chatter = parse_u32(v, o.chatter_ms); }},
        {"buffer", [&](const std::string& v) { return parse_u32(v, o.buffer, 1u << 20); }},
        {"highwater", [&](const std::string& v) { return parse_u32(v, o.highwater, 1u << 20); }},
        {"lowwater", [&](const std::string& v) { return parse_u32(v, o.lowwater, 1u << 20); }},
        {"flash-write-us-per-byte",
         [&](const std::string& v) { return parse_u32(v, o.flash_write_us_per_byte, 1000000); }},
        {"gap-limit-ms", [&](const std::string& v) { return parse_u32(v, o.gap_limit_ms); }},
    };

    size_t pos = 0;
    // Without a further comma the item runs to the end of the text and pos becomes size() + 1,
    // which ends the loop: a=1,b=2 is read from 0 and from 4, then pos is 8.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string item = trim(text.substr(pos, comma - pos));
        pos = comma + 1;
        // Empty text, doubled commas and a trailing comma are all accepted here.
        if (item.empty()) continue;
        size_t eq = item.find('=');
        // Without an = sign eq is npos, and substr then takes the whole item as the key.
        std::string key = lower(trim(item.substr(0, eq)));
        if (eq == std::string::npos) {
            if (key == "silent") {
                o.silent = true;
                continue;
            }
            error = "modem option \"" + item + "\" needs a value (KEY=VALUE)";
            return false;
        }
        std::string value = trim(item.substr(eq + 1));
        if (key == "silent") {
            error = "modem option \"" + item + "\": silent takes no value";
            return false;
        }
        if (key == "start") {
            std::string t = lower(value);
            if (t == "old") o.starts_in_loader = false;
            else if (t == "loader") o.starts_in_loader = true;
            else {
                error = "modem option \"" + item + "\": start is old or loader";
                return false;
            }
            continue;
        }
        bool known = false;
        for (const auto& k : keys) {
            if (key != k.first) continue;
            known = true;
            if (value.empty() || !k.second(value)) {
                error = "modem option \"" + item + "\": malformed or out-of-range value";
                return false;
            }
            break;
        }
        if (!known) {
            error = "unknown modem option \"" + key + "\"";
            return false;
        }
    }
    // Checked once all items are in, so their order does not matter: over the defaults,
    // highwater=600,buffer=1024 passes although 600 exceeds the default buffer of 256. buffer=128
    // alone fails, because highwater stays at 192.
    if (o.buffer == 0 || o.highwater >= o.buffer || o.lowwater >= o.highwater) {
        error = "modem options: need 0 <= lowwater < highwater < buffer";
        return false;
    }
    out = o;
    return true;
}

} // namespace modem
