// The operator's screens: settings confirmation, banner, about screen.
#include "run/screens.h"

#include <stdio.h>

#include "base/console.h"
#include "run/options.h"
#include "run/usage.h"

namespace {

// Prints the texts the operator sees before a download and reads the keys that answer them.
// orv_main first shows the screen a switch asked for, then the banner, then the confirmation,
// whose answer decides whether the port is opened at all. The settings come from the globals that
// option parsing filled, so parsing must be over before these run.
const char program_title[] = "Halvane Modem Software Downloader";
const char notice_line[] = "Puts new firmware into a Halvane modem over its serial port.";

struct ScreenText {
    uint8_t column;
    uint8_t row;
    uint8_t attribute;
    const char* text;
};

const ScreenText about_texts[7] = {
    {20, 1, 0x5B, program_title},
    {33, 2, 0x4F, " Version 1.00 "},
    {8, 4, 0x0F, notice_line},
    {8, 7, 0x0E, "Written for the people who keep Halvane modems up to date."},
    {8, 9, 0x02, "One program carries the loader, the modem code and the know-how."},
    {8, 11, 0x0C, "Thank you to everyone who tried it out on a real modem."},
    {2, 25, 0x0F, "Hit any key..."},
};

} // namespace

// The last line announces the image check, so this belongs before validate_image.
void show_banner(void) {
    printf("\n%s\n", program_title);
    printf("%s\n", notice_line);
    printf("\nValidation sequence started...\n");
}

Status confirm_settings(void) {
    printf("\n\nCurrent Settings :\n\n");
    // /A and /I both mark the port as custom, so /C=3 followed by /I=2 shows CUSTOM, not 3.
    if (port_settings.com_port == CUSTOM_PORT) printf("  COM Port   : CUSTOM\n");
    else printf("  COM Port   :%2d\n", (int)port_settings.com_port);
    printf("  IRQ Number :%2d\n", (int)port_settings.irq);
    printf("  Base Addr  : 0x%3X\n", (unsigned)port_settings.base_address);
    // The rate is held in hundreds; 1152 becomes 115200, which needs more than 16 bits, hence the
    // long arithmetic.
    printf("  Bit Rate   : %ld bps\n\n", (long)port_settings.rate_hundreds * 100L);
    printf("DOWNLOAD USING THESE SETTINGS? (Y/N) : ");

    for (;;) {
        uint8_t key = console_read_key();
        if (key == 0) {
            // An extended key: its scan code follows and is no answer, even
            // where it happens to equal the code of a letter.
            console_read_key();
            continue;
        }
        char answer = fold_upper((char)key);
        // Other keys are neither echoed nor counted as an answer; the loop just reads again.
        if (answer == 'N' || answer == 'Y') {
            console_put_char(answer);
            printf("\n");
            return answer == 'Y' ? ST_LOOKING : ST_ABORTED_BY_USER;
        }
    }
}

void show_about_screen(void) {
    console_set_background(0);
    console_clear();
    for (const ScreenText& t : about_texts) {
        console_goto(t.column, t.row);
        console_set_attribute(t.attribute);
        console_write(t.text);
    }

    while (!console_key_waiting()) {}
    // Both halves of an extended key, so none is left for whoever reads next.
    if (console_read_key() == 0) console_read_key();

    console_restore_mode();
    console_clear();
}

// Leaves run_status alone: the switch has already set it to ST_DONE, which keeps the run from
// going on to the download.
void show_asked_screen(void) {
    if (run_options.screen == SCREEN_USAGE) show_usage();
    else if (run_options.screen == SCREEN_ABOUT) show_about_screen();
}
