#include "host/terminal/output_charset.h"

#include <clocale>
#include <iconv.h>
#include <langinfo.h>

#include "host/terminal/terminal.h"

namespace host {

namespace {

std::string setting(const std::vector<std::string>& environment, const std::string& name) {
    std::string prefix = name + "=";
    for (const std::string& entry : environment)
        if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
    return "";
}

// The code point of one character's UTF-8 form.
uint32_t code_point(const std::string& utf8) {
    auto b = [&](size_t i) { return (uint32_t)(uint8_t)utf8[i]; };
    if (utf8.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (utf8.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return utf8.size() == 1 ? b(0) : 0;
}

// What a reader without the character would still make out: the bar's
// cells apart from each other, the frame of a box as a frame.
std::string ascii_likeness(uint32_t c) {
    switch (c) {
    case 0x2591: return "."; // light shade: an empty cell
    case 0x2592: return ":";
    case 0x2593:
    case 0x2588:
    case 0x2584:
    case 0x2580:
    case 0x258C:
    case 0x2590:
    case 0x25A0: return "#";
    case 0x2500:
    case 0x2550: return "-";
    case 0x2502:
    case 0x2551: return "|";
    case 0x00A0: return " ";
    default: break;
    }
    if (c >= 0x2500 && c <= 0x257F) return "+"; // the corners and joins of a box
    return "?";
}

} // namespace

std::string locale_codeset(const std::vector<std::string>& environment) {
    std::string name = setting(environment, "LC_ALL");
    if (name.empty()) name = setting(environment, "LC_CTYPE");
    if (name.empty()) name = setting(environment, "LANG");
    // The C locale is mostly the one nobody chose (a CI runner, a service,
    // a container), read on terminals and in viewers that show UTF-8; the
    // bytes it strictly allows would turn the bar into question marks.
    if (name.empty() || name == "C" || name == "POSIX") return "UTF-8";
    locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), (locale_t)0);
    if (!locale) return "UTF-8"; // not installed: the C library falls back to C
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset.empty() ? "UTF-8" : codeset;
}

HighBytes high_bytes_for(const std::string& codeset) {
    HighBytes table(128);
    bool utf8 = codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
    iconv_t convert = utf8 ? (iconv_t)-1 : iconv_open(codeset.c_str(), "UTF-8");
    for (int i = 0; i < 128; ++i) {
        std::string unicode = cp437_utf8((uint8_t)(0x80 + i));
        if (utf8) {
            table[i] = unicode;
            continue;
        }
        std::string out;
        if (convert != (iconv_t)-1) {
            char in_buf[8], out_buf[16];
            unicode.copy(in_buf, sizeof in_buf);
            char* in = in_buf;
            char* to = out_buf;
            size_t in_left = unicode.size(), out_left = sizeof out_buf;
            iconv(convert, nullptr, nullptr, nullptr, nullptr);
            if (iconv(convert, &in, &in_left, &to, &out_left) != (size_t)-1 && in_left == 0) {
                // A stateful set ends each character back in its initial shift state.
                iconv(convert, nullptr, nullptr, &to, &out_left);
                out.assign(out_buf, (size_t)(to - out_buf));
            }
        }
        table[i] = out.empty() ? ascii_likeness(code_point(unicode)) : out;
    }
    if (convert != (iconv_t)-1) iconv_close(convert);
    return table;
}

HighBytes high_bytes_for(OutputCharset charset, const std::vector<std::string>& environment) {
    switch (charset) {
    case OutputCharset::Cp437: return {};
    case OutputCharset::Utf8: return high_bytes_for("UTF-8");
    case OutputCharset::Locale: break;
    }
    return high_bytes_for(locale_codeset(environment));
}

} // namespace host
