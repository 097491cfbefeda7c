/*
 * Takes a character's length from its lead byte, then checks that the bytes after it are all there
 * and well formed.
 */
#include "json/utf8.h"

namespace json {

size_t utf8_length(std::string_view text, size_t i) {
    unsigned char c = (unsigned char)text[i];
    if (c < 0x80) return 1;
    // C0 and C1 could begin only overlong forms, so they give 0.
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

} // namespace json
