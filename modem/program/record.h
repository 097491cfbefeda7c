// orv-modem's record of the download, printed when the downloader lets go
// of the line: what it heard and sent at which rates, the passes, the
// streams and their verdicts, the configuration lines, the modem's events.
#pragma once
#include <cstdint>
#include <vector>

#include "modem/program/args.h"
#include "modem/standin.h"

namespace modem {

// pc_rates: the rates the PC set on a pty, in order (printed for a pty only).
void print_record(LineMode mode, const Journal& j, const std::vector<uint32_t>& pc_rates);

} // namespace modem
