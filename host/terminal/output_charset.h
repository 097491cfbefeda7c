// How the program's code page 437 bytes are written when standard output is
// redirected: as the bytes themselves (what a DOS redirection gives), or as
// text in a character set that the reader of a log or a pipe can show.
#pragma once
#include <string>
#include <vector>

namespace host {

enum class OutputCharset {
    Locale, // the character set of the locale's LC_CTYPE
    Utf8,
    Cp437, // the bytes unchanged
};

// What each byte from 0x80 up is written as; bytes below 0x80 (text and
// the control characters CR, LF, BS, ...) always go out as they are.
// Empty: every byte goes out unchanged.
using HighBytes = std::vector<std::string>;

// The character set that the locale named by the environment ("NAME=VALUE"
// entries: LC_ALL, else LC_CTYPE, else LANG) uses for text, as the C library
// names it ("UTF-8", "ISO-8859-1", ...). The C and POSIX locales, and a
// locale that is not installed, give "UTF-8": see high_bytes_for.
std::string locale_codeset(const std::vector<std::string>& environment);

// The table for a character set: UTF-8 as code page 437's Unicode forms;
// another set each character it has, the rest an ASCII likeness ('#' for a
// full block, '+' for a box corner, '?' where there is none).
HighBytes high_bytes_for(const std::string& codeset);

// The table that charset asks for in this environment.
HighBytes high_bytes_for(OutputCharset charset, const std::vector<std::string>& environment);

} // namespace host
