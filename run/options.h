#pragma once
#include <stdint.h>
#include "base/port_settings.h"
#include "base/status.h"

// A screen a switch asks for; the run shows it once the command line is read.
enum Screen : uint8_t {
    SCREEN_NONE,
    SCREEN_USAGE,
    SCREEN_ABOUT,
};

struct RunOptions {
    bool verbose;
    bool skip_confirm;
    Screen screen;
};

extern PortSettings port_settings;
extern RunOptions run_options;

Status parse_option(const char* argument);
// Each takes the argument from the switch letter on.
Status parse_address_option(const char* text);
Status parse_rate_option(const char* text);
Status parse_port_option(const char* text);
Status parse_irq_option(const char* text);

// A lower-case ASCII letter as its capital, anything else as it is: switch
// letters and the operator's answers are taken in either case.
char fold_upper(char c);

// Puts the compiled-in defaults back (program load).
void options_load_defaults(void);
