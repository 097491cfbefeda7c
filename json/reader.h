// Reading JSON: a whole text (a report line, a results file) parsed by the
// nlohmann library into its value, and the look-ups our readers make, which
// take a missing field or one of another kind as "not given", so a reader
// looks up the fields it knows and ignores the rest.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json {

using Value = nlohmann::json;

// Deeper nesting than any file of ours holds is refused: the library reads
// it without recursing, but copying, comparing or writing a value recurses.
constexpr int MAX_DEPTH = 64;

// False (with where and what in error) unless text is one JSON value with
// nothing but white space around it, nested no deeper than MAX_DEPTH.
bool read(const std::string& text, Value& value, std::string& error);

// The field of that name, or a null value when v is no object or has no such field.
const Value& field(const Value& v, std::string_view name);
// The field's value when it is of that kind, else the fallback.
std::string string_or(const Value& v, std::string_view name, const std::string& fallback);
double number_or(const Value& v, std::string_view name, double fallback);
// True only for a field that is the boolean true.
bool is_true(const Value& v, std::string_view name);

} // namespace json
