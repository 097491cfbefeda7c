/*
 * Turns JSON text into a tree of Json values and writes strings and numbers out as JSON. Parsing
 * is recursive descent: one Reader holds the text and a single offset that its functions move
 * forward, value() picks the function by the next character, and false travels up from the first
 * failure to json_parse. The writing functions share no state with it and return only fragments,
 * so the caller supplies the braces, commas and field names.
 */
#include "gang/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gang/text.h"

namespace gang {

namespace {

// Deeper nesting than any file of ours holds is refused, not recursed into.
constexpr int MAX_DEPTH = 64;

// Holds the text by reference, so the string must outlive the Reader. The functions that can fail
// return false after recording why, and their callers must stop there, since the offset is then
// left wherever the failure was met.
struct Reader {
    const std::string& s;
    size_t at = 0;
    std::string error;

    bool fail(const std::string& what) {
        // The first message is kept, so a later failure can't replace the one nearest the cause.
        if (error.empty()) error = what + " at offset " + std::to_string(at);
        return false;
    }
    void skip_space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }
    // Steps over c if it is next.
    bool take(char c) {
        if (at >= s.size() || s[at] != c) return false;
        ++at;
        return true;
    }
    bool literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        // compare stops at the end of the text, so a cut-off "tru" is unequal rather than read
        // past the end. What follows the word isn't looked at here: in "truex" the x is refused by
        // whoever reads on.
        if (s.compare(at, n, word) != 0) return fail("unknown word");
        at += n;
        return true;
    }
    // Packs a code point into one to four bytes, six bits to each byte after the first. U+20AC
    // takes three: E2, 82, AC. Surrogates must be replaced before the call, as they aren't checked
    // for here.
    static void put_utf8(std::string& out, unsigned long c) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    bool hex4(unsigned long& v) {
        // The length is checked once for all four digits, so the loop can index without a test.
        // "20ac" builds up as 2, 32, 522, 8364.
        if (at + 4 > s.size()) return fail("short \\u escape");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s[at++];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return fail("bad \\u escape");
            v = v * 16 + (unsigned long)d;
        }
        return true;
    }
    // The caller must have seen the opening quote, as it is stepped over unchecked. Text is
    // appended to out, which should therefore arrive empty.
    bool string(std::string& out) {
        ++at; // the opening quote
        while (true) {
            if (at >= s.size()) return fail("unterminated string");
            char c = s[at++];
            if (c == '"') return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if ((unsigned char)c < 0x20) return fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= s.size()) return fail("unterminated string");
            char e = s[at++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned long c1 = 0;
                if (!hex4(c1)) return false;
                // Code points above U+FFFF come as two escapes, a high surrogate and a low one.
                // D83D with DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (c1 >= 0xD800 && c1 < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
                    // If the second escape isn't a low surrogate, the offset returns here so that
                    // the next turn of the loop reads it as a character of its own.
                    size_t back = at;
                    at += 2;
                    unsigned long c2 = 0;
                    if (!hex4(c2)) return false;
                    if (c2 >= 0xDC00 && c2 < 0xE000) c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    else at = back;
                }
                // A lone surrogate has no UTF-8 form: it reads as U+FFFD.
                if (c1 >= 0xD800 && c1 < 0xE000) c1 = 0xFFFD;
                put_utf8(out, c1);
                break;
            }
            default: return fail("bad escape");
            }
        }
    }
    bool number(double& out) {
        size_t start = at;
        // The sign is optional, so the result of take is ignored. Digits are required before a
        // point, after it and in an exponent: "-", ".5", "5." and "1e" all fail.
        take('-');
        size_t digits = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == digits) return fail("bad number");
        if (take('.')) {
            size_t frac = at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
            if (at == frac) return fail("bad number");
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
            size_t exp = at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
            if (at == exp) return fail("bad number");
        }
        // strtod gets a copy of just the characters checked above, so it can't take in forms it
        // knows but JSON doesn't, such as hex or "inf".
        out = std::strtod(s.substr(start, at - start).c_str(), nullptr);
        return true;
    }
    bool value(Json& v, int depth) {
        // The outermost value has depth 0, so one at depth 64 is still read and one at 65 is
        // refused.
        if (depth > MAX_DEPTH) return fail("nested too deeply");
        skip_space();
        if (at >= s.size()) return fail("value missing");
        char c = s[at];
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++at;
            skip_space();
            if (take('}')) return true;
            while (true) {
                skip_space();
                // A comma leads back here, so a trailing one, as in {"a":1,}, fails for want of a
                // name.
                if (at >= s.size() || s[at] != '"') return fail("field name missing");
                std::string name;
                if (!string(name)) return false;
                skip_space();
                if (!take(':')) return fail("':' missing");
                Json field;
                if (!value(field, depth + 1)) return false;
                v.fields[name] = std::move(field); // a repeated name: the last one holds
                skip_space();
                if (take(',')) continue;
                if (take('}')) return true;
                return fail("',' or '}' missing");
            }
        }
        if (c == '[') {
            v.kind = Json::Kind::Array;
            ++at;
            skip_space();
            if (take(']')) return true;
            while (true) {
                Json item;
                // The item is added only once read whole. After a trailing comma the ']' lands
                // here as a value and is refused as a bad number.
                if (!value(item, depth + 1)) return false;
                v.items.push_back(std::move(item));
                skip_space();
                if (take(',')) continue;
                if (take(']')) return true;
                return fail("',' or ']' missing");
            }
        }
        if (c == '"') {
            v.kind = Json::Kind::String;
            return string(v.text);
        }
        if (c == 't') {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
            return literal("true");
        }
        if (c == 'f') {
            v.kind = Json::Kind::Bool;
            v.boolean = false;
            return literal("false");
        }
        if (c == 'n') {
            v.kind = Json::Kind::Null;
            return literal("null");
        }
        // Whatever starts no other kind is tried as a number, so a stray character is reported as
        // "bad number".
        v.kind = Json::Kind::Number;
        return number(v.number);
    }
};

} // namespace

const Json& Json::operator[](const std::string& name) const {
    // A missing name, or a value that isn't an object, gives this one shared empty value, so
    // lookups can be chained without a test at each step.
    static const Json none;
    if (kind != Kind::Object) return none;
    auto it = fields.find(name);
    return it == fields.end() ? none : it->second;
}

bool json_parse(const std::string& text, Json& value, std::string& error) {
    Reader r{text, 0, std::string()};
    // Clears what an earlier parse left. After a failure the value may be partly filled, so only a
    // true result makes it usable.
    value = Json{};
    if (!r.value(value, 0)) {
        error = r.error;
        return false;
    }
    r.skip_space();
    // A complete value must be all there is: "1 2" stops with the offset at the 2 and is refused.
    if (r.at != text.size()) {
        r.fail("text after the value");
        error = r.error;
        return false;
    }
    return true;
}

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        size_t n = utf8_length(text, i);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // A byte that starts no whole UTF-8 character (a name made of
            // raw bytes) is escaped as the run report escapes it, as the
            // code point of its value: strict readers take the file.
            if (c < 0x20 || c == 0x7F || n == 0) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
                n = 1;
            } else {
                out.append(text, i, n);
            }
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

std::string json_number(double value) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value)) return "null";
    char buf[64];
    // Whole numbers below 1e15 are written without a point, others with three decimals: 3 stays 3,
    // 2.5 becomes 2.500 and 0.0004 becomes 0.000.
    if (value == std::floor(value) && std::fabs(value) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", value);
    else std::snprintf(buf, sizeof buf, "%.3f", value);
    return buf;
}

} // namespace gang
