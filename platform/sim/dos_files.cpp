// DOS file opening on the simulated PC: its drive is whatever the host
// hands it. Until the host sets an opener, no file opens.
#include "platform/sim/dos_files.h"

#include "base/console.h"

namespace sim {

namespace {
DosFileOpener opener = nullptr;
}

void dos_set_file_opener(DosFileOpener open) { opener = open; }

} // namespace sim

FILE* console_open_file(const char* name) { return sim::opener ? sim::opener(name) : nullptr; }
