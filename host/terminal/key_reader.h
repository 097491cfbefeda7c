// Keys from the host's standard input, typed as the program asks for them.
#pragma once

namespace host {

// Keys from the host's standard input (a terminal in raw mode, a pipe or a
// file). A terminal's Ctrl-\ gives Ctrl-Break; its escape sequences for the
// cursor and function keys give those keys. When the input ends, the
// keyboard types one last N and then nothing more.
void key_reader_start(int fd);
void key_reader_stop();

} // namespace host
