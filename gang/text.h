// Text as the gang shows it: names and sentences on a terminal or in a
// log, where a control character would move the cursor or ring the bell
// and a broken UTF-8 byte would show as garbage; and the columns a line
// takes, cut or wrapped to a width.
#pragma once
#include <string>
#include <vector>

namespace gang {

// text with every control character, DEL and byte that starts no whole
// UTF-8 character written as \xHH, and a backslash as \\ so that the
// escapes read back unambiguously.
std::string terminal_text(const std::string& text);

// The columns text takes on a terminal (a character a column).
size_t columns(const std::string& text);

// The first width columns of text, never splitting a character.
std::string cut(const std::string& text, size_t width);

// text in at most width columns: the middle gives way to "..." (a
// device's path is told apart by its start and its end).
std::string elide_middle(const std::string& text, size_t width);

// text broken into lines of at most width columns at blanks; a word longer
// than width is cut where it must be.
std::vector<std::string> wrap_words(const std::string& text, size_t width);

} // namespace gang
