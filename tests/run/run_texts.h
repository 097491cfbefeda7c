// Texts the run prints, as the operator sees them.
#pragma once
#include <string>

#include "tests/support/fixture_file.h"

namespace orvtest {

// The usage text's one golden copy, which the DOSBox tests read too.
inline const std::string USAGE_TEXT = read_fixture("usage.txt");

inline constexpr const char PROMPT[] = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";

} // namespace orvtest
