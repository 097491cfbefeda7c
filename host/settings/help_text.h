// What `orv --help` prints: the Linux program, its settings, its wiring,
// its exit codes and the DOS program's switches.
#pragma once
#include <string>

namespace host {

std::string orv_help();

} // namespace host
