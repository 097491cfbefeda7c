// What `orv --help` prints: the Linux program, its settings, its wiring,
// its exit codes and the DOS program's switches.
#pragma once

namespace host {

extern const char* const ORV_HELP;

} // namespace host
