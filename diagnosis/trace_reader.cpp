// The trace's line form (line/trace.cpp writes it):
//   "%8llu.%03u LINE T 0xHH RATE[ garbled]" or "... LINE TEXT".
#include "diagnosis/trace_reader.h"

#include <cstring>

namespace diagnosis {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
    if (digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "T 0xHH RATE" or "R 0xHH RATE garbled": true with the parts.
bool parse_byte(const char* s, size_t n, char& direction, uint8_t& value, uint32_t& rate, bool& garbled) {
    // The length test comes first so that the fixed positions up to s[6] can be read. Eight is the
    // shortest form, with a one-digit rate: "T 0x41 9".
    if (n < 8 || (s[0] != 'T' && s[0] != 'R') || s[1] != ' ' || s[2] != '0' || s[3] != 'x' || s[6] != ' ') return false;
    int hi = hex_digit(s[4]), lo = hex_digit(s[5]);
    if (hi < 0 || lo < 0) return false;
    size_t i = 7;
    uint64_t r = 0;
    size_t digits = 0;
    for (; i < n && digit(s[i]); ++i, ++digits) {
        r = r * 10 + (uint64_t)(s[i] - '0');
        // Tested at each digit, so a long run of digits cannot overflow r, and the value kept fits
        // 32 bits.
        if (r > 100000000) return false;
    }
    if (digits == 0) return false;
    garbled = false;
    if (i < n) {
        static const char GARBLED[] = " garbled";
        // The rest must be exactly " garbled"; with other text after the rate, line() passes the
        // whole rest on as text.
        if (n - i != sizeof GARBLED - 1 || std::memcmp(s + i, GARBLED, n - i) != 0) return false;
        garbled = true;
    }
    direction = s[0];
    value = (uint8_t)(hi * 16 + lo);
    rate = (uint32_t)r;
    return true;
}

} // namespace

// Pieces may break anywhere: what follows the last line end stays in pending_, or in overlong_,
// for the next call or for finish().
void TraceReader::feed(const char* data, size_t size) {
    while (size > 0) {
        const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
        size_t take = end ? (size_t)(end - data) : size;
        if (!overlong_) {
            // Tested before appending, so pending_ never exceeds MAX_LINE: with 500 bytes held, 12
            // more fit and 13 drop the line.
            if (pending_.size() + take > MAX_LINE) {
                overlong_ = true;
                pending_.clear();
            } else {
                pending_.append(data, take);
            }
        }
        if (!end) return;
        // An overlong line is counted here, at its end, so it counts once however many pieces it
        // came in.
        if (overlong_) {
            ++lines_;
            ++foreign_;
            analyser_.foreign();
        } else {
            line(pending_.data(), pending_.size());
        }
        pending_.clear();
        overlong_ = false;
        data = end + 1;
        size -= take + 1;
    }
}

void TraceReader::finish() {
    if (overlong_) {
        ++lines_;
        ++foreign_;
        analyser_.foreign();
    } else if (!pending_.empty()) {
        line(pending_.data(), pending_.size());
    }
    pending_.clear();
    overlong_ = false;
}

void TraceReader::line(const char* s, size_t n) {
    ++lines_;
    if (n && s[n - 1] == '\r') --n;
    // Blank lines count in lines_ but are neither trace lines nor foreign.
    if (n == 0) return;
    if (s[0] == '#') {
        if (lines_ == 1) header_ = true;
        return;
    }
    // The time: blanks, digits, a point, digits.
    size_t i = 0;
    while (i < n && s[i] == ' ') ++i;
    double ms = 0;
    size_t whole = 0;
    // Fifteen digits stay exact in a double; a sixteenth stands where the point must be, which
    // makes the line foreign.
    for (; i < n && digit(s[i]) && whole < 15; ++i, ++whole) ms = ms * 10 + (s[i] - '0');
    bool ok = whole > 0 && i < n && s[i] == '.';
    size_t frac = 0;
    if (ok) {
        double scale = 0.1;
        for (++i; i < n && digit(s[i]) && frac < 9; ++i, ++frac, scale /= 10) ms += (s[i] - '0') * scale;
    }
    ok = ok && frac > 0 && i < n && s[i] == ' ';
    // The line's name, then the rest.
    size_t name_at = i + 1, name_end = name_at;
    if (ok)
        while (name_end < n && s[name_end] != ' ') ++name_end;
    // A blank must follow the name, but the rest after it may be empty and then goes on as empty
    // text.
    ok = ok && name_end > name_at && name_end < n;
    // One control byte other than a tab makes the whole line foreign. The cast keeps bytes from
    // 0x80 up from comparing as negative.
    for (size_t k = 0; ok && k < n; ++k)
        if ((unsigned char)s[k] < 0x20 && s[k] != '\t') ok = false;
    if (!ok) {
        ++foreign_;
        analyser_.foreign();
        return;
    }
    ++trace_lines_;
    analyser_.counted_line();
    std::string name(s + name_at, name_end - name_at);
    const char* rest = s + name_end + 1;
    size_t rest_n = n - name_end - 1;
    char direction = 0;
    uint8_t value = 0;
    uint32_t rate = 0;
    bool garbled = false;
    if (parse_byte(rest, rest_n, direction, value, rate, garbled))
        analyser_.byte(name, ms, direction, value, rate, garbled);
    else analyser_.text(name, ms, std::string(rest, rest_n));
}

} // namespace diagnosis
