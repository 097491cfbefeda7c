// Sending the configuration file's commands to the restarted modem and
// echoing its answers.
#include <stdint.h>
#include <stdio.h>

#include "protocol/config_file.h"
#include "link/link.h"
#include "link/ticks.h"

enum : uint16_t {
    OVERALL_TICKS = 252,
    REFRESHED_TICKS = 180,
    RESET_WAIT_TICKS = 72,
    ANSWER_START_TICKS = 9,
    ANSWER_GAP_TICKS = 18,
    PIECE_MAX = 79,
};

enum : int {
    CARRIAGE_RETURN = 0x0D,
    LINE_FEED = 0x0A,
    DOS_END_OF_FILE = 0x1A,
};

// The file as DOS text: carriage returns vanish and Ctrl-Z ends it for good.
struct DosTextFile {
    FILE* file;
    bool ended;
};

static int dos_text_getc(DosTextFile& text)
{
    if (text.ended) {
        return EOF;
    }
    for (;;) {
        int c = fgetc(text.file);
        if (c == CARRIAGE_RETURN) {
            continue;
        }
        if (c == EOF || c == DOS_END_OF_FILE) {
            text.ended = true;
            return EOF;
        }
        return c;
    }
}

// The next piece of a line: up to its line feed, at most PIECE_MAX
// characters, NUL-terminated. False at end of file.
static bool read_piece(DosTextFile& text, char* piece)
{
    uint16_t count = 0;
    while (count < PIECE_MAX) {
        int c = dos_text_getc(text);
        if (c == EOF) {
            break;
        }
        piece[count++] = (char)c;
        if (c == LINE_FEED) {
            break;
        }
    }
    piece[count] = '\0';
    return count > 0;
}

// Offers one character until the link takes it; false when the overall
// countdown ran out first.
static bool offer(uint8_t c)
{
    for (;;) {
        if (tick_countdowns.timeout_ticks == 0) {
            return false;
        }
        if (link_send_byte(c)) {
            return true;
        }
    }
}

// Sends one piece with a carriage return as its line end. A line feed
// becomes the carriage return; any other last character is kept and the
// carriage return follows it.
static bool send_piece(const char* piece)
{
    uint16_t length = 0;
    while (piece[length] != '\0') {
        length++;
    }
    if (length == 0) {
        return true;
    }
    for (uint16_t i = 0; i + 1 < length; i++) {
        if (!offer((uint8_t)piece[i])) {
            return false;
        }
    }
    uint8_t last = (uint8_t)piece[length - 1];
    if (last == LINE_FEED) {
        return offer(CARRIAGE_RETURN);
    }
    return offer(last) && offer(CARRIAGE_RETURN);
}

// Echoes the modem's answer until a quiet gap ends it; false when the
// overall countdown ran out first.
static bool echo_answer(void)
{
    tick_countdowns.gap_ticks = ANSWER_START_TICKS;
    for (;;) {
        uint8_t byte = 0;
        bool received = link_try_receive(byte);
        if (received && tick_countdowns.gap_ticks != 0) {
            printf("%c", byte);
            tick_countdowns.gap_ticks = ANSWER_GAP_TICKS;
            tick_countdowns.timeout_ticks = REFRESHED_TICKS;
        } else if (tick_countdowns.gap_ticks == 0) {
            tick_countdowns.timeout_ticks = REFRESHED_TICKS;
            return true;
        } else if (tick_countdowns.timeout_ticks == 0) {
            return false;
        }
    }
}

void run_config_file(void)
{
    DosTextFile text = {fopen("hvn.cfg", "rb"), false};
    if (text.file == NULL) {
        return;
    }

    printf("\nWAITING FOR MODEM TO RESET...\n");
    tick_countdowns.timeout_ticks = OVERALL_TICKS;
    tick_countdowns.delay_ticks = RESET_WAIT_TICKS;
    while (tick_countdowns.delay_ticks != 0) {
    }
    printf("Now running configuration file...\n\n");

    char piece[PIECE_MAX + 1];
    while (tick_countdowns.timeout_ticks != 0) {
        if (!read_piece(text, piece)) {
            break;
        }
        if (!send_piece(piece)) {
            break;
        }
        if (!echo_answer()) {
            break;
        }
    }

    fclose(text.file);
}
