// Sending the configuration file's commands to the restarted modem and
// echoing its answers.
#include <stdint.h>
#include <stdio.h>

#include "protocol/config_file.h"
#include "link/link.h"
#include "link/ticks.h"
#include "base/console.h"

enum : uint16_t {
    OVERALL_TICKS = 252,
    REFRESHED_TICKS = 180,
    // The modem restarts into its new code before it takes commands.
    CODE_RESTART_TICKS = 72,
    ANSWER_START_TICKS = 9,
    ANSWER_GAP_TICKS = 18,
    // However the modem chatters, one line's answer ends this long after its wait began.
    ANSWER_LIMIT_TICKS = 180,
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
    uint16_t line_number; // the line the last piece came from, counted from 1
    bool mid_line;        // the last piece did not end its line
};

static int dos_text_getc(DosTextFile& text) {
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
// characters. Its length; 0 only at end of file. A NUL is a character of
// the file like any other, so the piece is counted, not terminated.
static uint16_t read_piece(DosTextFile& text, uint8_t* piece) {
    uint16_t count = 0;
    while (count < PIECE_MAX) {
        int c = dos_text_getc(text);
        if (c == EOF) {
            break;
        }
        piece[count++] = (uint8_t)c;
        if (c == LINE_FEED) {
            break;
        }
    }
    if (count > 0) {
        if (!text.mid_line) {
            text.line_number++;
        }
        text.mid_line = piece[count - 1] != LINE_FEED;
    }
    return count;
}

// Offers one character until the link takes it; false when the overall
// countdown ran out first. The link refuses while ten wait, and after an
// XOFF only a kick starts the transmitter again.
static bool offer(uint8_t c) {
    for (;;) {
        if (tick_countdowns.timeout_ticks == 0) {
            return false;
        }
        if (link_send_byte(c)) {
            return true;
        }
        link_kick_transmitter();
    }
}

// Sends one piece with a carriage return as its line end. A line feed
// becomes the carriage return; any other last character is kept and the
// carriage return follows it.
static bool send_piece(const uint8_t* piece, uint16_t length) {
    for (uint16_t i = 0; i + 1 < length; i++) {
        if (!offer(piece[i])) {
            return false;
        }
    }
    uint8_t last = piece[length - 1];
    if (last == LINE_FEED) {
        return offer(CARRIAGE_RETURN);
    }
    return offer(last) && offer(CARRIAGE_RETURN);
}

// Waits until the line has left the transmit ring: the modem cannot answer
// a line it has not had, and a line held back for good (an XOFF and no XON)
// was not taken. False when the overall countdown ran out first.
static bool await_line_out(void) {
    for (;;) {
        link_kick_transmitter();
        if (link_tx_pending() == 0) {
            return true;
        }
        if (tick_countdowns.timeout_ticks == 0) {
            return false;
        }
    }
}

// Echoes the modem's answer until a quiet gap or the answer limit ends it;
// false when the overall countdown ran out first. last_echoed keeps the
// last character written.
static bool echo_answer(uint8_t& last_echoed) {
    tick_countdowns.gap_ticks = ANSWER_START_TICKS;
    tick_countdowns.delay_ticks = ANSWER_LIMIT_TICKS;
    for (;;) {
        uint8_t byte = 0;
        bool received = link_take_byte(byte);
        if (tick_countdowns.gap_ticks == 0 || tick_countdowns.delay_ticks == 0) {
            tick_countdowns.timeout_ticks = REFRESHED_TICKS;
            return true;
        }
        if (received) {
            printf("%c", byte);
            last_echoed = byte;
            tick_countdowns.gap_ticks = ANSWER_GAP_TICKS;
            tick_countdowns.timeout_ticks = REFRESHED_TICKS;
        } else if (tick_countdowns.timeout_ticks == 0) {
            return false;
        }
    }
}

void run_config_file(void) {
    // Only a file opens: a directory or a pipe of that name is no file.
    DosTextFile text = {console_open_file("hvn.cfg"), false, 0, false};
    if (text.file == NULL) {
        return;
    }

    printf("\nWAITING FOR MODEM TO RESET...\n");
    tick_countdowns.timeout_ticks = OVERALL_TICKS;
    tick_countdowns.delay_ticks = CODE_RESTART_TICKS;
    while (tick_countdowns.delay_ticks != 0) {}
    // Restarted with its new code: a pause left from the stream must not hold the file back.
    link_forget_pause();
    printf("Now running configuration file...\n\n");

    uint8_t piece[PIECE_MAX];
    uint8_t last_echoed = LINE_FEED;
    while (tick_countdowns.timeout_ticks != 0) {
        uint16_t length = read_piece(text, piece);
        if (length == 0) {
            break;
        }
        if (!send_piece(piece, length) || !await_line_out() || !echo_answer(last_echoed)) {
            // The run's outcome stands, but the operator must know the
            // modem is only partly configured.
            if (last_echoed != LINE_FEED) {
                printf("\n");
            }
            printf("  Configuration stopped at line %u of hvn.cfg: the modem did not take it\n",
                   (unsigned)text.line_number);
            break;
        }
    }

    fclose(text.file);
}
