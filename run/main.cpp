// The run: arguments, validation, confirmation, the download, one final
// message, and the exit code.
#include "run/main.h"

#include <stdio.h>

#include "link/keyboard_lock.h"
#include "link/link.h"
#include "link/ticks.h"
#include "protocol/config_file.h"
#include "protocol/handshake.h"
#include "protocol/images.h"
#include "protocol/modem_protocol.h"
#include "protocol/transfer.h"
#include "base/console.h"
#include "run/options.h"
#include "run/screens.h"
#include "run/report.h"

Status run_status = ST_CONTINUE;

int ignore_break(void) {
    while (console_key_waiting()) console_read_key();
    return 1;
}

void program_load_state(void) {
    options_load_defaults();
    link_load_state();
    ticks_load_state();
    keyboard_lock_load_state();
    images_load_state();
    handshake_load_state();
    run_status = ST_CONTINUE;
}

namespace {

enum : uint16_t {
    // After the port is opened, before the first handshake.
    PORT_SETTLE_TICKS = 12,
};

// A batch file sees only the low 8 bits. A failure whose low byte is 0
// would read as success there, so it takes the code of the unexpected-byte
// status, whose message it shares.
int exit_code_of(Status status) {
    if (status == ST_DOWNLOAD_OK) return 0;
    uint8_t low = (uint8_t)status;
    return low == 0 ? (int)ST_UNKNOWN_MESSAGE : (int)low;
}

// Each phase goes on only when the one before it ended as it should; the
// first that did not gives the run its status.
Status run_phases(void) {
    const bool verbose = run_options.verbose;
    const uint8_t divisor = port_settings.divisor;
    StatusReport report = verbose ? report_status : nullptr;

    Status status = find_modem(LOADER_PASS_NUMBER, LOADER_PASS_INDEX, divisor, report);
    if (status != ST_ERASED) return status;
    status = send_loader(verbose);
    if (status != ST_DOWNLOAD_OK) return status;
    wait_for_reset();
    status = find_modem(CODE_PASS_NUMBER, CODE_PASS_INDEX, divisor, report);
    if (status != ST_ERASED) return status;
    return send_modem_code(verbose);
}

} // namespace

int orv_main(int argc, char** argv) {
    // DOS's break checking is the machine's, not the program's: it is left as found.
    bool break_checking_found = console_break_checking();
    console_set_break_checking(false);
    console_set_break_handler(ignore_break);

    for (int i = 0; i < argc; ++i) {
        run_status = parse_option(argv[i]);
        if (run_status != ST_CONTINUE) break;
    }
    show_asked_screen();

    if (run_options.verbose && run_status == ST_CONTINUE) show_banner();

    if (validate_image() != expected_image_crc) {
        run_status = ST_IMAGE_CORRUPT;
    } else {
        if (run_options.verbose && run_status == ST_CONTINUE) printf("Validation sequence passed!\n");

        if (run_status == ST_CONTINUE) {
            if (run_options.verbose && !run_options.skip_confirm) run_status = confirm_settings();
            else run_status = ST_LOOKING;
        }

        if (run_status == ST_LOOKING) {
            keyboard_lock();
            link_open(port_settings);
            // The countdown is read afresh on every pass: the tick handler moves it.
            tick_countdowns.gap_ticks = PORT_SETTLE_TICKS;
            while (tick_countdowns.gap_ticks != 0) {}

            run_status = run_phases();

            if (run_options.verbose) {
                printf("\n");
                console_set_cursor(CURSOR_NORMAL);
            }
            if (run_status == ST_DOWNLOAD_OK) run_config_file();
            link_close();
            keyboard_unlock();
        }
    }

    report_status(run_status);
    console_set_break_checking(break_checking_found);
    return exit_code_of(run_status);
}
