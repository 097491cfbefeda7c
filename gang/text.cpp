/*
 * Makes text printable on a terminal and fits it to a width. Widths are counted in characters, not
 * bytes: columns counts the bytes that begin a UTF-8 character, and after_columns turns such a
 * count back into a byte offset, on which the cutting, eliding and wrapping rest. Escaping
 * lengthens text, so it has to come before any measuring.
 */
#include "gang/text.h"

#include <cstdio>

#include "json/utf8.h"

namespace gang {

std::string terminal_text(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        size_t n = json::utf8_length(text, i);
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
            // Only one byte is passed over, so a valid character right after a broken byte is
            // still recognised.
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

size_t columns(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

namespace {

// Where the character after the first n columns of text begins.
size_t after_columns(const std::string& text, size_t n) {
    size_t i = 0;
    for (; n > 0 && i < text.size(); --n) {
        ++i;
        while (i < text.size() && ((unsigned char)text[i] & 0xC0) == 0x80) ++i;
    }
    // Text with fewer than n columns gives its full size, so cut then returns it whole.
    return i;
}

// The last width columns of text.
std::string tail(const std::string& text, size_t width) {
    size_t total = columns(text);
    if (total <= width) return text;
    return text.substr(after_columns(text, total - width));
}

} // namespace

std::string cut(const std::string& text, size_t width) { return text.substr(0, after_columns(text, width)); }

std::string elide_middle(const std::string& text, size_t width) {
    if (columns(text) <= width) return text;
    // With no room for the dots and a character beside them, just the end is kept.
    if (width <= 3) return tail(text, width);
    size_t room = width - 3;
    // The end tells ports apart more often than the start: it gets the larger half.
    size_t head = room / 3;
    // For width 20, room is 17: 5 columns of the start, the dots and 12 columns of the end.
    return cut(text, head) + "..." + tail(text, room - head);
}

std::vector<std::string> wrap_words(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    // At width 0 the cutting loop below would take empty pieces and never end.
    if (width == 0) width = 1;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        at = end;
        size_t have = columns(line);
        if (!line.empty() && have + 1 + columns(word) <= width) {
            line += " " + word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line.clear();
        while (columns(word) > width) {
            std::string piece = cut(word, width);
            lines.push_back(piece);
            word = word.substr(piece.size());
        }
        // What is left of a cut word stays open for the next words: at width 4, "ab cdefgh i"
        // gives "ab", "cdef" and "gh i".
        line = word;
    }
    // Empty or all-blank text still gives one empty line, so the result has at least one element.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

} // namespace gang
