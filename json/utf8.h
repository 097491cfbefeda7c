// UTF-8 as JSON texts carry it: where a whole character stands.
#pragma once
#include <cstddef>
#include <string_view>

namespace json {

// The length of the whole UTF-8 character at text[i] (1 to 4), or 0 when
// none starts there: a stray continuation byte, a character cut short, an
// overlong or surrogate form, or one past U+10FFFF.
size_t utf8_length(std::string_view text, size_t i);

} // namespace json
