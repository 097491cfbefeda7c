// A small JSON reader and the writing helpers the gang's files need. The
// reader takes one whole text (a report line, a results file) and keeps
// every value, so a caller looks up the fields it knows and ignores the rest.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace gang {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // The field's value, or a null one when this is no object or has no such field.
    const Json& operator[](const std::string& name) const;
    bool is_number() const { return kind == Kind::Number; }
    bool is_string() const { return kind == Kind::String; }
    bool is_bool() const { return kind == Kind::Bool; }
    // The value when it is of that kind, else the fallback.
    std::string string_or(const std::string& fallback) const { return is_string() ? text : fallback; }
    double number_or(double fallback) const { return is_number() ? number : fallback; }
};

// False (with where and what in error) unless text is one JSON value with
// nothing but white space around it.
bool json_parse(const std::string& text, Json& value, std::string& error);

// text as a JSON string, quotes included.
std::string json_quote(const std::string& text);
// A number as JSON writes it: integers without a fraction, others with up to three decimals.
std::string json_number(double value);

} // namespace gang
