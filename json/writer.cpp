/*
 * Appends JSON text piece by piece to one string, with a single flag deciding where commas go.
 * Values and opening brackets pass through item(), which writes the comma if one is due; an
 * opening bracket or a key then clears the flag, and a closing bracket sets it. The caller pairs
 * the brackets and gives a key before each value in an object.
 */
#include "json/writer.h"

#include <cmath>
#include <cstdio>

#include "json/utf8.h"

namespace json {

namespace {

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

Writer& Writer::open(char bracket) {
    item();
    out_ += bracket;
    comma_due_ = false;
    return *this;
}

Writer& Writer::close(char bracket) {
    out_ += bracket;
    comma_due_ = true;
    return *this;
}

// The name goes through string(), which writes the comma due before the field; clearing the flag
// keeps another from landing before the value.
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
        } else if (c < 0x20 || c == 0x7F || (n = utf8_length(text, i)) == 0) {
            code_point(out_, c);
            // utf8_length may have left 0 here, which would stall the loop.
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
    // With 3 decimals and whole_plain, 24.0 becomes 24 but 24.02 becomes 24.020.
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
    // The comma goes before the white space, so item() must not add another.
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
