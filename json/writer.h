// Writing JSON: one writer for every file and line of ours. Each is built
// in order, field by field, in the form its readers know byte for byte:
// the fields in the order given, no white space but what the caller puts
// in, each number in its own form, strings escaped by the file's rule.
// (The library's own dump would change them: it sorts an object's fields,
// writes 24.020 as 24.02, \u0008 as \b and DEL unescaped, and takes no
// byte that starts no UTF-8 character.)
#pragma once
#include <concepts>
#include <string>
#include <string_view>

namespace json {

// How a string's bytes are written. Both escape the quote and the
// backslash with a backslash.
enum class Escape {
    // Whole UTF-8 characters as they stand; line feed, carriage return and
    // tab as \n, \r and \t; other control characters, DEL and a byte that
    // starts no whole UTF-8 character as \u00xx, the code point of its value
    // (the gang's results: names as the operator wrote them).
    Utf8,
    // Every byte below 0x20 or from 0x7F up as \u00xx (the run report and
    // orv-trace's JSON: plain ASCII, byte for byte what the run saw).
    AsciiBytes,
};

// A number and its form: `decimals` digits after the point, or, with
// whole_plain, none where it is a whole number below 10^15. One that is not
// finite is written as null.
struct Number {
    double value = 0;
    int decimals = 3;
    bool whole_plain = false;
};
inline Number fixed(double value, int decimals) { return Number{.value = value, .decimals = decimals}; }
inline Number whole_or_fixed(double value, int decimals) {
    return Number{.value = value, .decimals = decimals, .whole_plain = true};
}

// Whole numbers as they are written: every integer type but bool.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

class Writer {
public:
    explicit Writer(Escape escape) : escape_(escape) {}

    Writer& begin_object() { return open('{'); }
    Writer& end_object() { return close('}'); }
    Writer& begin_array() { return open('['); }
    Writer& end_array() { return close(']'); }
    // The name of the object's next field.
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& boolean(bool b);
    Writer& null();
    Writer& number(Number n);
    template <Integer T>
    Writer& number(T n) {
        return integer(std::to_string(n));
    }

    // A field: its name and its value (a string literal is a string, not a boolean).
    Writer& field(std::string_view name, std::string_view text) { return key(name).string(text); }
    Writer& field(std::string_view name, const char* text) { return key(name).string(text); }
    Writer& field(std::string_view name, bool b) { return key(name).boolean(b); }
    Writer& field(std::string_view name, Number n) { return key(name).number(n); }
    template <Integer T>
    Writer& field(std::string_view name, T n) {
        return key(name).number(n);
    }
    Writer& null_field(std::string_view name) { return key(name).null(); }

    // White space before the next item, after its comma (one item a line).
    Writer& break_before_item(std::string_view white);
    // White space as it stands (before a closing bracket, after the text).
    Writer& white(std::string_view white);

    const std::string& text() const { return out_; }

private:
    // The comma before an item, where one is due; after it, one is due again.
    void item();
    Writer& open(char bracket);
    Writer& close(char bracket);
    Writer& integer(const std::string& digits);

    std::string out_;
    Escape escape_;
    // The next item follows another in its object or array (not a bracket,
    // a field's name or a comma already written).
    bool comma_due_ = false;
};

} // namespace json
