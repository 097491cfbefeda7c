#include "json/reader.h"

namespace json {

bool read(const std::string& text, Value& value, std::string& error) {
    bool too_deep = false;
    // Whatever lies deeper is dropped as it is read, and the text refused.
    Value::parser_callback_t keep = [&too_deep](int depth, Value::parse_event_t, Value&) {
        if (depth > MAX_DEPTH) too_deep = true;
        return !too_deep;
    };
    try {
        value = Value::parse(text, keep);
    } catch (const Value::exception& e) {
        // A syntax error, or a number past a double's range. The library's
        // words without its own tag ("[json.exception.parse_error.101] ").
        std::string what = e.what();
        size_t tag = what.find("] ");
        error = tag == std::string::npos ? what : what.substr(tag + 2);
        value = Value();
        return false;
    }
    if (too_deep) {
        error = "nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
        value = Value();
        return false;
    }
    return true;
}

const Value& field(const Value& v, std::string_view name) {
    static const Value none;
    if (!v.is_object()) return none;
    auto it = v.find(name);
    return it == v.end() ? none : *it;
}

std::string string_or(const Value& v, std::string_view name, const std::string& fallback) {
    const Value& f = field(v, name);
    return f.is_string() ? f.get<std::string>() : fallback;
}

double number_or(const Value& v, std::string_view name, double fallback) {
    const Value& f = field(v, name);
    return f.is_number() ? f.get<double>() : fallback;
}

bool is_true(const Value& v, std::string_view name) {
    const Value& f = field(v, name);
    return f.is_boolean() && f.get<bool>();
}

} // namespace json
