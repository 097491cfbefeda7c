// The modem running its new code: command mode. It echoes what it hears,
// answers each line with OK or ERROR (or as ordered), and a new entry
// sequence starts another download with the loader pass.
#pragma once
#include <cstdint>
#include <string>

namespace modem {

class Standin;
struct HeardChar;

struct CommandState {
    std::string line;
    uint32_t chars = 0; // configuration characters heard
};

// The new code has started.
void command_begin(Standin& m);
// A character in command mode.
void command_byte(Standin& m, const HeardChar& c);

} // namespace modem
