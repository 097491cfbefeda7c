#include "host/terminal/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/sim/console_sim.h"
#include "platform/sim/screen.h"
#include "tty/write_all.h"

namespace host {

namespace {

StdoutTarget target;
FILE* ours = nullptr;
FILE* previous = nullptr;

// When the reader goes away, the bytes are lost, as DOS would lose them.
void write_host(const char* buf, size_t size) { tty::write_all(target.host_fd, buf, size); }

ssize_t write_out(void*, const char* buf, size_t size) {
    if (target.capture) target.capture->append(buf, size);
    if (target.console) {
        for (size_t i = 0; i < size; ++i) sim::screen_tty((uint8_t)buf[i]);
    } else if (target.host_fd >= 0 && target.high.size() == 128) {
        std::string text;
        text.reserve(size);
        for (size_t i = 0; i < size; ++i) {
            uint8_t c = (uint8_t)buf[i];
            if (c < 0x80) text += (char)c;
            else text += target.high[c - 0x80];
        }
        write_host(text.data(), text.size());
    } else if (target.host_fd >= 0) {
        write_host(buf, size);
    }
    return (ssize_t)size;
}

} // namespace

void stdout_install(const StdoutTarget& t) {
    if (ours) stdout_uninstall();
    target = t;
    cookie_io_functions_t io{};
    io.write = write_out;
    ours = fopencookie(nullptr, "w", io);
    if (!ours) return;
    // Unbuffered either way, as DOS writes each call through: a prompt is
    // on a pipe or in a file before the program waits for its answer, and
    // a signal or a hang that ends the run loses nothing already written.
    setvbuf(ours, nullptr, _IONBF, 0);
    std::fflush(stdout);
    previous = stdout;
    stdout = ours;
    sim::dos_set_stdout_redirected(!target.console);
}

void stdout_uninstall() {
    if (!ours) return;
    std::fflush(ours);
    stdout = previous;
    std::fclose(ours);
    ours = nullptr;
    previous = nullptr;
    target = StdoutTarget{};
    sim::dos_set_stdout_redirected(false);
}

} // namespace host
