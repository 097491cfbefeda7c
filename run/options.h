#pragma once
#include <stdint.h>
#include "run/status.h"

// com_port of a port set up by /A or /I rather than from the COM table.
enum : uint8_t { CUSTOM_PORT = 5 };

struct PortSettings {
    uint8_t com_port;
    uint8_t irq;
    uint16_t base_address;
    int16_t rate_hundreds;
    uint8_t divisor;
};

struct RunOptions {
    bool verbose;
    bool skip_confirm;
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
