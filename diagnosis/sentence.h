// The one sentence about a download: the first thing that went wrong and
// its likely cause, or the good run with its figures. Every output and the
// run report take it from here.
#pragma once
#include <cstdint>
#include <string>

#include "diagnosis/analysis.h"

namespace diagnosis {

std::string sentence_for(const Analysis& a);

// 319820 -> "319,820"; 57600 -> "57,600".
std::string grouped(uint64_t n);
// A byte as the analysis writes it: 0x3F.
std::string hex(int b);
// v with that many digits after the point: fixed(24.02, 3) -> "24.020".
std::string fixed(double v, int decimals);
// A rate as a table shows it: "57,600", or "?" where it is not known.
std::string rate_or_unknown(uint32_t rate);
// What this download accepts of a modem's identity, as a sentence names it:
// "13, 12, 2, 5 or 9"; the countries, and the byte for any country, in hex.
std::string supported_platforms_named();
std::string supported_countries_named();
// What a modem status byte says, e.g. 25 -> "a bad CRC"; empty for bytes
// that are no error of the modem's.
std::string modem_error_name(int status);

} // namespace diagnosis
