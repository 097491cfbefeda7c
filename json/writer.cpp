#include "json/writer.h"

#include <cmath>
#include <cstdio>

namespace json {

namespace {

// The length of the whole UTF-8 character at text[i], or 0 when none starts there.
size_t character_at(std::string_view text, size_t i) {
    unsigned char c = (unsigned char)text[i];
    if (c < 0x80) return 1;
    size_t n = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if (((unsigned char)text[i + k] & 0xC0) != 0x80) return 0;
    // Overlong and surrogate forms are no characters.
    unsigned char d = (unsigned char)text[i + 1];
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
        return 0;
    return n;
}

void code_point(std::string& out, unsigned char c) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", c);
    out += esc;
}

} // namespace

void Writer::item() {
    if (comma_due_) out_ += ',';
    comma_due_ = true;
}

Writer& Writer::begin_object() {
    item();
    out_ += '{';
    comma_due_ = false;
    return *this;
}

Writer& Writer::end_object() {
    out_ += '}';
    comma_due_ = true;
    return *this;
}

Writer& Writer::begin_array() {
    item();
    out_ += '[';
    comma_due_ = false;
    return *this;
}

Writer& Writer::end_array() {
    out_ += ']';
    comma_due_ = true;
    return *this;
}

Writer& Writer::key(std::string_view name) {
    string(name);
    out_ += ':';
    comma_due_ = false;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    item();
    out_ += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        size_t n = 1;
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += (char)c;
        } else if (escape_ == Escape::AsciiBytes) {
            if (c < 0x20 || c >= 0x7F) code_point(out_, c);
            else out_ += (char)c;
        } else if (c == '\n') {
            out_ += "\\n";
        } else if (c == '\r') {
            out_ += "\\r";
        } else if (c == '\t') {
            out_ += "\\t";
        } else if (c < 0x20 || c == 0x7F || (n = character_at(text, i)) == 0) {
            code_point(out_, c);
            n = 1;
        } else {
            out_.append(text, i, n);
        }
        i += n;
    }
    out_ += '"';
    return *this;
}

Writer& Writer::boolean(bool b) {
    item();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    item();
    out_ += "null";
    return *this;
}

Writer& Writer::number(Number n) {
    if (!std::isfinite(n.value)) return null();
    item();
    char text[64];
    bool whole = n.whole_plain && n.value == std::floor(n.value) && std::fabs(n.value) < 1e15;
    std::snprintf(text, sizeof text, "%.*f", whole ? 0 : n.decimals, n.value);
    out_ += text;
    return *this;
}

Writer& Writer::integer(const std::string& digits) {
    item();
    out_ += digits;
    return *this;
}

Writer& Writer::break_before_item(std::string_view white) {
    if (comma_due_) out_ += ',';
    out_ += white;
    comma_due_ = false;
    return *this;
}

Writer& Writer::white(std::string_view white) {
    out_ += white;
    return *this;
}

} // namespace json
