// The simulated PC's drive on the host: the directory the program runs in.
#pragma once
#include <cstdio>

namespace host {

// As on DOS only a file opens, never a directory, a pipe or a device: those
// give nullptr, as a missing file does.
FILE* host_open_dos_file(const char* name);

} // namespace host
