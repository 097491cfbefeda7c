// The exit codes orv-gang gives of its own. Beside them it gives orv's
// (base/status.h): ST_UNKNOWN_PARAMETER for a command line it cannot use, as
// orv does for a switch it does not know, and orv's own code when the
// switches end orv before any download (a bad switch, a screen it shows).
#pragma once

#include "host/ending/exit_codes.h"

namespace gang {

// Every port succeeded (and --help, --version, a --gather of good ports).
constexpr int GANG_OK = 0;
// A port failed or was stopped, a results file could not be written, or
// --gather found a failed port or none at all.
constexpr int GANG_FAILED = 1;
// The ports, the results files or the settings cannot be used: said before
// any run starts, with the code orv gives for a setting it cannot use.
constexpr int GANG_REFUSED = host::SETTINGS_EXIT_CODE;

// A run's exit code in the results when its orv could not be started, as a
// shell gives for a command it cannot run.
constexpr int RUN_NOT_STARTED = 127;
// A run that a signal ended has this plus the signal for its exit code, as
// a shell tells it.
constexpr int RUN_SIGNALLED = 128;

} // namespace gang
