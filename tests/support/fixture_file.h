// Files that tests of more than one kind (C++ and Python) read alike, in
// tests/support/fixtures/.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace orvtest {

// The file's bytes exactly; a missing file is an error, never an empty text.
inline std::string read_fixture(const char* name) {
    const std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing test fixture " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fixture of one line, without its line end.
inline std::string read_fixture_line(const char* name) {
    std::string text = read_fixture(name);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The stand-in's options for quick runs: no flash write time, short erase,
// calculation and restart times (orv-modem --options, or after "modem:").
inline const std::string QUICK_STANDIN = read_fixture_line("quick_standin_options.txt");

} // namespace orvtest
