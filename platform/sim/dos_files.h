// The simulated PC's drive: the host provides the call that opens a file
// for reading in binary, as DOS function 3Dh would (see console_open_file).
// Power-on leaves it as it is.
#pragma once
#include <cstdio>

namespace sim {

using DosFileOpener = FILE* (*)(const char* name);
void dos_set_file_opener(DosFileOpener open);

} // namespace sim
