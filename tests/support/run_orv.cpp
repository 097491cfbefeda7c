/*
 * Resets the simulated PC, prepares it from a RunSetup, calls orv_main in this process and copies
 * the machine's end state into a RunResult. The simulation is shared global state, so runs must
 * follow one another and not overlap. Key text, wiring and directory are dealt with first, and a
 * failure there returns with error set before the program starts. A run that would not return by
 * itself is ended by an exception thrown from a simulator callback and caught around orv_main.
 */
#include "tests/support/run_orv.h"

#include <unistd.h>

#include "base/hardware.h"
#include "host/lines/com_wiring.h"
#include "host/machine/dos_drive.h"
#include "host/lines/standin_peer.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/dos_files.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/machine.h"
#include "host/terminal/key_text.h"
#include "host/terminal/standard_output.h"
#include "base/console.h"
#include "run/main.h"
#include "platform/sim/pic.h"
#include "platform/sim/bios.h"
#include "platform/sim/uart8250.h"

namespace orvtest {

namespace {

struct Abandoned {};
struct Terminated {};

// The pointers refer into the strings of args, so args must outlive the result and stay unchanged
// in size. The closing null is not counted in the argc that orv_main gets.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

} // namespace

RunResult run_orv(const RunSetup& setup) {
    RunResult r;
    sim::MachineConfig config;
    config.clock = sim::ClockMode::Virtual;
    config.seed = setup.seed;
    config.poll_cost_ns = setup.poll_cost_ns;
    sim::machine_reset(config);
    sim::dos_set_file_opener(host::host_open_dos_file);
    sim::screen_reset(setup.startup_attribute);

    // Taken after the reset and before the program runs, as the reference for changed_vectors. A
    // vector set and then put back differs from nothing here, but its write count still lists it
    // in vectors_written.
    InterruptHandler power_on[256];
    for (int v = 0; v < 256; ++v) power_on[v] = sim::vector_table[v];

    // Parsed before any port is wired or the directory changed, so a bad key text can return with
    // nothing to undo.
    std::vector<sim::Keystroke> keys;
    if (!host::parse_keys(setup.keys, keys, r.error)) return r;
    std::vector<std::pair<uint64_t, std::vector<sim::Keystroke>>> timed;
    for (const auto& [t, text] : setup.timed_keys) {
        std::vector<sim::Keystroke> k;
        if (!host::parse_keys(text, k, r.error)) return r;
        timed.emplace_back(t, k);
    }

    for (int com = 1; com <= 4; ++com) {
        auto it = setup.com.find(com);
        std::string wiring = it == setup.com.end() ? "none" : it->second;
        if (!host::com_wire(com, wiring, r.error)) {
            r.error = "COM" + std::to_string(com) + "=" + wiring + ": " + r.error;
            host::com_unwire_all();
            return r;
        }
    }

    std::string saved_cwd;
    if (!setup.cwd.empty()) {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) saved_cwd = buf;
        if (chdir(setup.cwd.c_str()) != 0) {
            r.error = "cannot enter " + setup.cwd;
            host::com_unwire_all();
            return r;
        }
    }

    sim::keyboard_type(keys);
    if (setup.keys_end_with_n) sim::keyboard_end_of_input();
    for (const auto& [t, k] : timed)
        for (const sim::Keystroke& key : k) sim::keyboard_type_at(t, key);
    // The exception unwinds out of orv_main, so main_result and exit_code keep their -1.
    sim::schedule_at(setup.limit_ns, [] { throw Abandoned{}; });
    sim::dos_set_terminate([] { throw Terminated{}; });

    host::StdoutTarget target;
    target.console = setup.stdout_is_console;
    target.capture = &r.out;
    host::stdout_install(target);

    // Register 1 is the interrupt enable register and 4 the modem control register.
    if (sim::Uart* com2 = host::uart_at(2)) {
        sim::uart_write(*com2, 1, setup.com2_ier_before);
        sim::uart_write(*com2, 4, setup.com2_mcr_before);
    }
    console_set_break_checking(setup.break_checking_before);
    if (setup.before_run) setup.before_run();
    program_load_state();
    std::vector<std::string> args = setup.args;
    std::vector<char*> argv = argv_of(args);
    try {
        r.main_result = orv_main((int)args.size(), argv.data());
        // A result of 256 gives exit code 0, and -1 gives 255.
        r.exit_code = r.main_result & 0xFF;
    } catch (const Abandoned&) {
        r.timed_out = true;
    } catch (const Terminated&) {
        r.terminated = true;
    }
    host::stdout_uninstall();
    sim::dos_set_terminate(nullptr);

    r.screen = sim::screen();
    r.break_checking_on = sim::dos_break_checking();
    if (sim::Uart* com2 = host::uart_at(2)) {
        r.com2_ier = com2->ier;
        r.com2_mcr = com2->mcr;
    }
    for (int v = 0; v < 256; ++v)
        if (sim::vector_table[v] != power_on[v]) r.changed_vectors.push_back(v);
    r.vectors_restored = r.changed_vectors.empty();
    for (int v = 0; v < 256; ++v)
        if (sim::vector_writes[v] > 0) r.vectors_written.push_back(v);
    r.interrupts_enabled = sim::cpu_interrupts_enabled();
    r.pic_mask = sim::pic_mask();
    r.pic_in_service = sim::pic_in_service();
    r.eoi_count = sim::pic_eoi_count();
    // Read before com_finish_sending, so time spent emptying the UART is not counted in the run.
    r.virtual_ns = sim::now_ns();
    r.bios_ticks = sim::bios_tick_count();
    r.break_handler_calls = sim::dos_break_handler_calls();
    r.keys_not_typed = sim::keyboard_queued();
    r.keys_in_buffer = sim::bios_key_count();

    // As on a real PC, the UART goes on shifting out what it holds after the
    // program has ended (a refusal byte, say): let the line carry it.
    if (!r.timed_out && !r.terminated) host::com_finish_sending();
    // Must come before the ports are unwired. The index is the COM number, so standins[0] stays
    // null.
    for (int com = 1; com <= 4; ++com)
        if (const auto* peer = dynamic_cast<const host::StandinPeer*>(host::com_peer(com)))
            r.standins[com] = peer->standin();
    host::com_unwire_all();
    if (!saved_cwd.empty() && chdir(saved_cwd.c_str()) != 0) r.error = "cannot return to " + saved_cwd;
    return r;
}

} // namespace orvtest
