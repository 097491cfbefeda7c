// The command line: one switch per argument, over compiled-in defaults.
#include "run/options.h"

namespace {

constexpr PortSettings default_port_settings = {
    .com_port = 2, .irq = 3, .base_address = 0x2F8, .rate_hundreds = 576, .divisor = 2};
constexpr RunOptions default_run_options = {true, false, SCREEN_NONE};

struct PortRow {
    uint8_t irq;
    uint16_t base_address;
};

// Row n-1 is COMn.
const PortRow port_table[4] = {
    {4, 0x3F8},
    {3, 0x2F8},
    {4, 0x3E8},
    {3, 0x2E8},
};

// Searched in this order; a rate is known by its first two characters.
const char rate_keys[5][3] = {"96", "19", "38", "57", "11"};
const int16_t rate_hundreds_of[5] = {96, 192, 384, 576, 1152};
const uint8_t divisor_of[5] = {12, 6, 3, 2, 1};

const uint8_t irq_set[5] = {2, 3, 4, 5, 7};

// Value of a hexadecimal digit, or -1.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The about screen is asked for by /UKX, in any case, with anything after it.
Status parse_about_option(const char* text) {
    const char word[] = "UKX";
    for (uint8_t i = 0; i < 3; ++i)
        if (text[i] == '\0' || fold_upper(text[i]) != word[i]) return ST_DONE;
    run_options.screen = SCREEN_ABOUT;
    return ST_DONE;
}

} // namespace

char fold_upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

PortSettings port_settings = default_port_settings;
RunOptions run_options = default_run_options;

void options_load_defaults(void) {
    port_settings = default_port_settings;
    run_options = default_run_options;
}

Status parse_address_option(const char* text) {
    if (text[1] != '=') return ST_SYNTAX_A;
    const char* digits = text + 2;
    for (const char* p = digits; *p != '\0'; ++p)
        if (hex_value(*p) < 0) return ST_NON_HEX_NUMBER;

    // Working in 16 bits keeps the low 16 bits of however many digits came.
    if (*digits != '\0') {
        uint16_t value = 0;
        for (const char* p = digits; *p != '\0'; ++p) value = (uint16_t)((value << 4) | hex_value(*p));
        port_settings.base_address = value;
    }
    port_settings.com_port = CUSTOM_PORT;
    return ST_CONTINUE;
}

Status parse_rate_option(const char* text) {
    if (text[1] != '=') return ST_SYNTAX_B;
    const char* value = text + 2;
    for (uint8_t i = 0; i < 5; ++i) {
        // The second character is looked at only when the first matched,
        // so a value of one character ends the comparison at its NUL.
        if (value[0] == rate_keys[i][0] && value[1] == rate_keys[i][1]) {
            port_settings.rate_hundreds = rate_hundreds_of[i];
            port_settings.divisor = divisor_of[i];
            return ST_CONTINUE;
        }
    }
    return ST_UNSUPPORTED_RATE;
}

Status parse_port_option(const char* text) {
    if (text[1] != '=') return ST_SYNTAX_C;
    char c = text[2];
    if (c < '1' || c > '4') return ST_UNSUPPORTED_PORT;
    uint8_t n = (uint8_t)(c - '0');
    port_settings.com_port = n;
    port_settings.irq = port_table[n - 1].irq;
    port_settings.base_address = port_table[n - 1].base_address;
    return ST_CONTINUE;
}

Status parse_irq_option(const char* text) {
    if (text[1] != '=') return ST_SYNTAX_I;
    char c = text[2];
    for (uint8_t irq : irq_set) {
        if (c == (char)('0' + irq)) {
            port_settings.irq = irq;
            port_settings.com_port = CUSTOM_PORT;
            return ST_CONTINUE;
        }
    }
    return ST_UNSUPPORTED_IRQ;
}

Status parse_option(const char* argument) {
    if (argument == nullptr || argument[0] != '/') return ST_UNKNOWN_PARAMETER;
    const char* text = argument + 1;
    switch (fold_upper(text[0])) {
    case '?': run_options.screen = SCREEN_USAGE; return ST_DONE;
    case 'A': return parse_address_option(text);
    case 'B': return parse_rate_option(text);
    case 'C': return parse_port_option(text);
    case 'I': return parse_irq_option(text);
    case 'P': run_options.skip_confirm = true; return ST_CONTINUE;
    case 'Q': run_options.verbose = false; return ST_CONTINUE;
    case 'U': return parse_about_option(text);
    default: return ST_UNKNOWN_PARAMETER;
    }
}
