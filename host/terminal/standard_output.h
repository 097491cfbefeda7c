// The program's standard output on the simulated PC. The system code writes
// with printf/putchar; this puts a stream of ours in place of the C
// library's stdout so those bytes go where DOS would send them.
#pragma once
#include <string>

#include "host/terminal/output_charset.h"

namespace host {

struct StdoutTarget {
    // Standard output is the console: bytes are drawn on the modelled screen
    // (and from there on a real terminal), unbuffered. Otherwise they are
    // redirected and reach host_fd: unchanged, or with each byte from 0x80
    // up written as high gives it.
    bool console = true;
    int host_fd = -1;               // redirected output goes here (-1: nowhere)
    HighBytes high;                 // empty: the bytes unchanged
    std::string* capture = nullptr; // every byte written, for tests
};

// Replaces stdout until stdout_uninstall() puts the previous one back.
void stdout_install(const StdoutTarget& target);
void stdout_uninstall();

} // namespace host
