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

} // namespace orvtest
