// Waking the modem into its download mode, checking who it is, announcing
// the pass, and following its flash erase.
#include <stdint.h>
#include <stdio.h>

#include "protocol/handshake.h"
#include "protocol/modem_status.h"
#include "protocol/modem_protocol.h"
#include "link/link.h"
#include "link/ticks.h"
#include "base/status.h"

const int16_t supported_platforms[5] = {13, 12, 2, 5, 9};
const int16_t supported_countries[1] = {0};

// Run-wide: a modem accepted on the loader pass stays accepted on the code pass.
bool platform_accepted = false;
bool country_accepted = false;

enum : uint16_t {
    HANDSHAKE_TIMEOUT_TICKS = 180,
    DRAIN_TICKS = 2,
    // Long enough for a whole flash erase (about a minute).
    ERASE_WAIT_TICKS = 1092,
};

enum : uint8_t {
    SYNC_SEND_DIVISOR = 6,    // 19,200 bit/s
    SYNC_LISTEN_DIVISOR = 12, // 9,600 bit/s
};

enum : uint8_t {
    ID_READY = 0,
    ID_COUNTRY = 1,
    ID_PLATFORM = 2,
    ID_ZERO = 3,
    ID_LAST = 4,
    ID_SIZE = 5,
};

static bool is_ready_answer(uint8_t byte) {
    return byte == READY_ANSWER || byte == READY_ANSWER_ALT1 || byte == READY_ANSWER_ALT2;
}

// Spins until the handshake's countdown has run out.
static void wait_until_timeout_runs_out(void) {
    while (tick_countdowns.timeout_ticks != 0) {}
}

static void check_identity(const uint8_t* identity_reply) {
    int16_t platform = (int8_t)identity_reply[ID_PLATFORM];
    for (uint16_t i = 0; i < sizeof supported_platforms / sizeof supported_platforms[0]; i++) {
        if (platform == supported_platforms[i]) {
            platform_accepted = true;
        }
    }
    if (identity_reply[ID_COUNTRY] == COUNTRY_ANY) {
        country_accepted = true;
    } else {
        int16_t country = (int8_t)identity_reply[ID_COUNTRY];
        for (uint16_t i = 0; i < sizeof supported_countries / sizeof supported_countries[0]; i++) {
            if (country == supported_countries[i]) {
                country_accepted = true;
            }
        }
    }
}

// Wakes the modem with the entry sequence and waits for its ready answer.
// Anything before that answer is noise. The answer, or 0 when none came: a
// silent modem still gets the sync byte, and fails at the echo wait.
static uint8_t wake_modem(void) {
    for (uint16_t i = 0; i < sizeof entry_sequence; i++) {
        link_send_byte(entry_sequence[i]);
    }
    uint8_t byte = 0;
    while (tick_countdowns.timeout_ticks != 0) {
        if (link_take_byte(byte) && is_ready_answer(byte)) {
            return byte;
        }
    }
    return 0;
}

// The sync byte out at one fixed rate, its echo back at another. True when
// the echo came: the link is back at the operator's rate. When it did not,
// the link stays at the listening rate, for the run ends there.
static bool exchange_sync(uint8_t operator_divisor) {
    link_set_divisor(SYNC_SEND_DIVISOR);
    link_send_byte(SYNC_BYTE);

    // Whatever arrives around the rate change is garbage.
    uint8_t byte = 0;
    tick_countdowns.delay_ticks = DRAIN_TICKS;
    for (;;) {
        if (link_take_byte(byte)) {
            continue;
        }
        if (tick_countdowns.delay_ticks == 0) {
            break;
        }
    }

    link_set_divisor(SYNC_LISTEN_DIVISOR);

    bool echoed = false;
    while (tick_countdowns.timeout_ticks != 0) {
        if (link_take_byte(byte)) {
            echoed = byte == SYNC_BYTE;
            break;
        }
    }
    if (!echoed) {
        return false;
    }
    link_set_divisor(operator_divisor);
    return true;
}

// The four identity bytes after the ready answer, in arrival order; false
// when the countdown ran out first.
static bool read_identity(uint8_t* identity_reply) {
    uint16_t received = 0;
    uint8_t byte = 0;
    while (received < 4) {
        if (link_take_byte(byte)) {
            identity_reply[ID_COUNTRY + received] = byte;
            received++;
        } else if (tick_countdowns.timeout_ticks == 0) {
            break;
        }
    }
    return received == 4;
}

// Accepts the modem and announces the pass, or refuses it.
static Status answer_identity(const uint8_t* identity_reply, int16_t pass_number, int16_t pass_index) {
    check_identity(identity_reply);

    if (platform_accepted && country_accepted && identity_reply[ID_ZERO] == 0) {
        const uint8_t* pass_code = pass_index == CODE_PASS_INDEX ? code_pass_code : loader_pass_code;
        link_send_byte((uint8_t)(pass_number & 0xFF));
        link_send_byte(pass_code[0]);
        link_send_byte(pass_code[1]);
        return ST_HANDSHAKE_COMPLETE;
    }

    link_send_byte(REFUSAL_BYTE);
    if (!platform_accepted) {
        return ST_PLATFORM_MISMATCH;
    }
    if (!country_accepted) {
        return ST_COUNTRY_MISMATCH;
    }
    return ST_HANDSHAKE_FAILED;
}

Status modem_handshake(int16_t pass_number, int16_t pass_index, uint8_t operator_divisor) {
    uint8_t identity_reply[ID_SIZE] = {0, 0, 0, 0, 0};

    // A pause left from the last stream must not hold back this entry sequence.
    link_forget_pause();

    // One bound for the ready wait, the echo wait and the identity read together.
    tick_countdowns.timeout_ticks = HANDSHAKE_TIMEOUT_TICKS;

    identity_reply[ID_READY] = wake_modem();
    if (!exchange_sync(operator_divisor)) {
        wait_until_timeout_runs_out();
        return ST_HANDSHAKE_FAILED;
    }
    if (!read_identity(identity_reply)) {
        // A short reply proves nothing about the modem: refuse it.
        link_send_byte(REFUSAL_BYTE);
        return ST_HANDSHAKE_FAILED;
    }
    return answer_identity(identity_reply, pass_number, pass_index);
}

// One erase status byte, or none within the erase bound.
static bool await_erase_status(uint8_t& byte) {
    tick_countdowns.timeout_ticks = ERASE_WAIT_TICKS;
    for (;;) {
        if (link_take_byte(byte)) {
            return true;
        }
        if (tick_countdowns.timeout_ticks == 0) {
            return false;
        }
    }
}

Status find_modem(int16_t pass_number, int16_t pass_index, uint8_t operator_divisor, StatusReport report_erase_start) {
    printf("  Looking for modem...\n");

    Status status = modem_handshake(pass_number, pass_index, operator_divisor);
    if (status != ST_HANDSHAKE_COMPLETE) {
        return status;
    }

    uint8_t byte = 0;
    if (!await_erase_status(byte)) {
        return ST_NOT_RESPONDING;
    }
    if (report_erase_start) {
        report_erase_start(status_from_modem(byte));
    }

    if (!await_erase_status(byte)) {
        return ST_NOT_RESPONDING;
    }
    return status_from_modem(byte);
}

void handshake_load_state(void) {
    platform_accepted = false;
    country_accepted = false;
}
