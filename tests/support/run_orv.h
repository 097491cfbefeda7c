// One whole run of the program on a freshly reset simulated PC in virtual
// time: keys typed, COM ports wired, standard output and the screen
// captured, the machine's state read back afterwards. Runs may follow each
// other in one process; nothing carries over.
//
// Link with orv_test_support and an image store library (such as
// orv_images_shipped).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modem/standin.h"
#include "platform/sim/screen.h"
#include "platform/sim/pic.h"

namespace orvtest {

constexpr uint64_t SECOND_NS = 1000000000ull;

struct RunSetup {
    std::vector<std::string> args; // the switches (no program name)
    // Key text (host/terminal/key_text.h): typed as soon as the BIOS buffer
    // has room, e.g. "y", "\x03y" (Ctrl-C then y), "{break}n", "{esc}".
    std::string keys;
    // Keys typed at chosen virtual times, whatever the buffer holds.
    std::vector<std::pair<uint64_t, std::string>> timed_keys;
    // Like a host input that ends: after the keys, one N, then nothing.
    bool keys_end_with_n = true;
    // COM n -> wiring text as ORV_COMn takes it; ports not named get "none".
    std::map<int, std::string> com = {{2, "modem"}};
    uint64_t seed = 0; // event-time jitter (0: none)
    uint32_t poll_cost_ns = 1000;
    std::string cwd;               // run in this directory (for hvn.cfg); empty: stay
    bool stdout_is_console = true; // false: as if redirected to a file
    uint8_t startup_attribute = sim::STARTUP_ATTRIBUTE;
    uint64_t limit_ns = 900 * SECOND_NS; // virtual time after which the run is abandoned
    // Called after the machine is reset and wired, right before the program starts.
    std::function<void()> before_run;
    bool break_checking_before = true; // DOS's BREAK setting when the program starts
    // COM2's IER and MCR as the program finds them (a UART left by whatever ran before).
    uint8_t com2_ier_before = 0;
    uint8_t com2_mcr_before = 0;
};

struct RunResult {
    int exit_code = -1;   // as the process would end: low 8 bits of the result
    int main_result = -1; // what orv_main returned
    std::string out;      // every byte written to standard output
    sim::Screen screen;   // the modelled screen at the end
    bool break_checking_on = false;
    // COM2's interrupt enable and modem control registers after the run (0 when not wired).
    uint8_t com2_ier = 0;
    uint8_t com2_mcr = 0;
    bool vectors_restored = false;    // every vector as at power-on
    std::vector<int> changed_vectors; // those that are not
    std::vector<int> vectors_written; // every vector the run set, even if put back
    bool interrupts_enabled = false;
    uint8_t pic_mask = 0;
    uint8_t pic_in_service = 0;
    unsigned eoi_count = 0;
    uint64_t virtual_ns = 0;
    uint32_t bios_ticks = 0;
    unsigned break_handler_calls = 0;
    size_t keys_not_typed = 0;   // still queued in the keyboard at the end
    unsigned keys_in_buffer = 0; // typed but never read
    bool timed_out = false;      // limit_ns passed: the run was abandoned
    bool terminated = false;     // DOS ended the program (break handler said stop)
    std::string error;           // wiring or key text that could not be used
    // The stand-in on COM n's line, with its record of the run; null where
    // no stand-in was wired.
    std::shared_ptr<const modem::Standin> standins[5];

    std::string screen_text() const { return screen.text(); }
};

RunResult run_orv(const RunSetup& setup);

} // namespace orvtest
