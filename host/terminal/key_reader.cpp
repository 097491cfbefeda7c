#include "host/terminal/key_reader.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "host/machine/fd_watch.h"
#include "host/terminal/key_text.h"
#include "host/terminal/terminal.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/machine.h"

namespace host {

namespace {

sim::Keystroke make(uint8_t scan, bool ext = false) { return make_key(scan, ext); }

// Keys from the host's input, taken one at a time as the program asks:
// what a read brought in waits here, never more than one read's worth, and
// the rest stays with the kernel (a pipe's writer is held back).
struct HostKeys {
    int fd = -1;
    bool blocking = false; // virtual time: the machine waits for the input
    bool watching = false;
    bool asked = false; // the program wants a key and none is on its way
    bool terminal = false; // an operator's terminal, in real time
    bool told = false;     // the first Ctrl-C of a locked keyboard was answered
    uint8_t bytes[256];
    size_t head = 0;
    size_t count = 0;
};

HostKeys stdin_keys;

// A watch with no descriptor (poll passes over a negative one), for its
// look before each sleep.
constexpr int LOCK_WATCH = -1;

// The key at p (n bytes there): an ESC [ or ESC O sequence of a terminal's
// cursor or function key, Ctrl-\ for Ctrl-Break, or one byte's key. used is
// how many bytes it took; false when those bytes type no key.
bool decode_one(const uint8_t* p, size_t n, size_t& used, sim::Keystroke& key) {
    uint8_t b = p[0];
    used = 1;
    if (b == 0x1B && 2 < n && (p[1] == '[' || p[1] == 'O')) {
        // ESC [ X or ESC O X, optionally ESC [ digits ~
        size_t j = 2;
        int num = -1;
        while (j < n && p[j] >= '0' && p[j] <= '9' && num < 1000) num = (num < 0 ? 0 : num * 10) + (p[j++] - '0');
        if (j < n) {
            used = j + 1;
            switch (p[j]) {
            case 'A': key = make(0x48, true); return true;
            case 'B': key = make(0x50, true); return true;
            case 'C': key = make(0x4D, true); return true;
            case 'D': key = make(0x4B, true); return true;
            case 'H': key = make(0x47, true); return true;
            case 'F': key = make(0x4F, true); return true;
            case 'P': key = make(0x3B); return true;
            case 'Q': key = make(0x3C); return true;
            case 'R': key = make(0x3D); return true;
            case 'S': key = make(0x3E); return true;
            case '~': {
                static const int codes[][2] = {{2, 0x52},  {3, 0x53},  {5, 0x49},  {6, 0x51},  {15, 0x3F},
                                               {17, 0x40}, {18, 0x41}, {19, 0x42}, {20, 0x43}, {21, 0x44},
                                               {23, 0x57}, {24, 0x58}, {1, 0x47},  {4, 0x4F}};
                for (auto& c : codes)
                    if (c[0] == num) {
                        key = make((uint8_t)c[1], c[1] >= 0x47);
                        return true;
                    }
                return false;
            }
            default: return false;
            }
        }
    }
    if (b == 0x1C) {
        key = sim::ctrl_break_key();
        return true;
    }
    return key_for_byte(b, key);
}

// The download has the keyboard: the BIOS's handler is no longer the one
// on its vector, and every key is taken and dropped, as on a PC.
bool keyboard_locked() { return sim::vector_table[0x09] != sim::bios_keyboard_isr; }

// A Ctrl-C or Ctrl-\ typed at a locked keyboard stops nothing, and an
// operator who sees nothing happen takes the program for hung: the first
// is answered with what does end it.
void answer_break_keys(const uint8_t* p, size_t n) {
    if (!stdin_keys.terminal || stdin_keys.told || !keyboard_locked()) return;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0x03 && p[i] != 0x1C) continue;
        stdin_keys.told = true;
        terminal_say("orv: the download cannot be stopped from the keyboard until it ends; to end it now, run kill " +
                     std::to_string(getpid()) + " in another terminal (a modem whose flash was begun must then be "
                                                "downloaded again)");
        return;
    }
}

// Types the next key that waits; false when none does.
bool type_one() {
    while (stdin_keys.count > 0) {
        size_t used = 1;
        sim::Keystroke key;
        bool typed = decode_one(stdin_keys.bytes + stdin_keys.head, stdin_keys.count, used, key);
        stdin_keys.head += used;
        stdin_keys.count -= used;
        if (typed) {
            sim::keyboard_type({key});
            return true;
        }
    }
    return false;
}

void stop_watching() {
    if (stdin_keys.watching) unwatch_fd(stdin_keys.fd);
    stdin_keys.watching = false;
}

void input_ended() {
    stop_watching();
    stdin_keys.fd = -1;
    sim::keyboard_end_of_input();
}

// One read into the empty buffer; false when the input has ended.
bool read_some() {
    for (;;) {
        ssize_t n = ::read(stdin_keys.fd, stdin_keys.bytes, sizeof stdin_keys.bytes);
        if (n > 0) {
            stdin_keys.head = 0;
            stdin_keys.count = (size_t)n;
            answer_break_keys(stdin_keys.bytes, stdin_keys.count);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!stdin_keys.blocking) return true;
            pollfd p{stdin_keys.fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        return false;
    }
}

void host_readable() {
    stop_watching();
    if (stdin_keys.fd < 0) return;
    if (!read_some()) {
        input_ended();
        return;
    }
    if (stdin_keys.asked && type_one()) stdin_keys.asked = false;
    if (stdin_keys.asked && !stdin_keys.watching) {
        watch_fd(stdin_keys.fd, host_readable);
        stdin_keys.watching = true;
    }
}

// The terminal while the keyboard is locked: what is typed is read and
// dropped, as the lock drops it, until the lock ends.
void locked_readable() {
    if (stdin_keys.asked) return host_readable();
    if (!keyboard_locked()) {
        stop_watching();
        return;
    }
    if (stdin_keys.count == 0 && !read_some()) {
        input_ended();
        return;
    }
    stdin_keys.count = 0;
}

// Before the machine sleeps: a keyboard newly locked has its terminal
// watched.
void watch_locked_keyboard() {
    if (stdin_keys.fd < 0 || stdin_keys.watching || stdin_keys.asked || !keyboard_locked()) return;
    watch_fd(stdin_keys.fd, locked_readable);
    stdin_keys.watching = true;
}

// The keyboard has nothing on its way and the program wants a key.
void host_key_wanted() {
    if (stdin_keys.fd < 0 || type_one()) return;
    if (stdin_keys.blocking) {
        // Virtual time stands still while the machine waits, so a run is
        // the same however fast its input arrives.
        while (stdin_keys.fd >= 0 && stdin_keys.count == 0) {
            if (!read_some()) {
                input_ended();
                return;
            }
        }
        type_one();
        return;
    }
    stdin_keys.asked = true;
    if (!stdin_keys.watching) {
        watch_fd(stdin_keys.fd, host_readable);
        stdin_keys.watching = true;
    }
}

} // namespace

void key_reader_start(int fd) {
    stdin_keys = HostKeys{};
    stdin_keys.fd = fd;
    stdin_keys.blocking = sim::machine_config().clock == sim::ClockMode::Virtual;
    stdin_keys.terminal = !stdin_keys.blocking && isatty(fd);
    sim::keyboard_set_source(host_key_wanted);
    // No descriptor of its own: only the look before each sleep.
    if (stdin_keys.terminal) watch_fd(LOCK_WATCH, [] {}, watch_locked_keyboard);
}

void key_reader_stop() {
    sim::keyboard_set_source(nullptr);
    unwatch_fd(LOCK_WATCH);
    stop_watching();
    stdin_keys.fd = -1;
}

} // namespace host
