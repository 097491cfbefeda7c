// libFuzzer target: any bytes, split at NUL bytes into arguments, walked
// as the run walks them. Each argument sits in an allocation of exactly its
// own size, so a read past its terminating NUL is caught by the address
// sanitizer. Every result must be one a command line can give, and the
// settings must stay within what the switches can set.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "run/options.h"
#include "base/status.h"

// A console with a key always waiting, for the about screen.
bool console_break_checking(void) { return true; }
void console_set_break_checking(bool) {}
void console_set_break_handler(BreakHandler) {}
void console_direct_char(uint8_t) {}
void console_clear(void) {}
void console_goto(uint8_t, uint8_t) {}
void console_set_attribute(uint8_t) {}
void console_set_background(uint8_t) {}
void console_write(const char* text) { (void)std::strlen(text); }
void console_put_char(char) {}
void console_set_cursor(uint8_t) {}
void console_restore_mode(void) {}
bool console_key_waiting(void) { return true; }
uint8_t console_read_key(void) { return 'x'; }

namespace {

bool same(const PortSettings& a, const PortSettings& b) {
    return a.com_port == b.com_port && a.irq == b.irq && a.base_address == b.base_address &&
           a.rate_hundreds == b.rate_hundreds && a.divisor == b.divisor;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The usage text is not what is being looked at.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char*> args;
    size_t start = 0;
    for (size_t i = 0; i <= size && args.size() < 8; ++i) {
        if (i == size || data[i] == 0) {
            size_t n = i - start;
            char* a = (char*)std::malloc(n + 1);
            std::memcpy(a, data + start, n);
            a[n] = '\0';
            args.push_back(a);
            start = i + 1;
        }
    }

    options_load_defaults();
    for (char* a : args) {
        PortSettings before = port_settings;
        Status s = parse_option(a);
        check(s == ST_CONTINUE || s == ST_DONE || (s >= ST_UNKNOWN_PARAMETER && s <= ST_SYNTAX_I),
              "status outside the command line's");
        if (s != ST_CONTINUE && s != ST_DONE) check(same(before, port_settings), "error changed the settings");
        check(port_settings.com_port >= 1 && port_settings.com_port <= 5, "com_port");
        check(port_settings.irq >= 2 && port_settings.irq <= 7 && port_settings.irq != 6, "irq");
        check(port_settings.com_port == 5 || (port_settings.irq == ((port_settings.com_port & 1) ? 4 : 3)),
              "numbered port with a foreign irq");
        check((long)port_settings.rate_hundreds * port_settings.divisor >= 1152 &&
                  (long)port_settings.rate_hundreds * port_settings.divisor <= 1154,
              "rate and divisor disagree");
        check(run_options.verbose == 0 || run_options.verbose == 1, "verbose");
        check(run_options.skip_confirm == 0 || run_options.skip_confirm == 1, "skip_confirm");
        if (s != ST_CONTINUE) break;
    }
    for (char* a : args) std::free(a);
    return 0;
}
