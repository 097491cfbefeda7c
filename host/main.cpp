// The orv program on the simulated PC: host settings, machine, COM wiring,
// console and keyboard, then the DOS program's own run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "host/machine/dos_drive.h"
#include "host/report/line_trace_file.h"
#include "host/lines/com_wiring.h"
#include "host/lines/line_kinds.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/dos_files.h"
#include "host/settings/host_settings.h"
#include "platform/sim/machine.h"
#include "platform/sim/screen.h"
#include "platform/sim/uart8250.h"
#include "host/settings/help_text.h"
#include "host/terminal/key_reader.h"
#include "host/ending/run_end.h"
#include "host/lines/port_in_use.h"
#include "host/report/run_report.h"
#include "host/ending/signal_put_back.h"
#include "host/terminal/standard_output.h"
#include "host/terminal/terminal.h"
#include "line/trace.h"
#include "run/main.h"
#include "version/version.h"

namespace {

// A standard descriptor the program was started without (2>&-, >&-, <&-)
// would be the next one a device, socket or the trace is opened on: the
// program's text would then go to the modem line, or the line be taken
// for the console. Each closed one is opened on /dev/null first, so that
// 0, 1 and 2 are what the operator gave, or nothing.
bool fill_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Those below it are open by now: the lowest free number is this one.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) == fd) continue;
        int e = errno;
        // Standard error may be the one missing: said where it can be.
        if (fcntl(2, F_GETFD) != -1)
            std::fprintf(stderr, "orv: descriptor %d is closed and /dev/null cannot stand in for it: %s\n", fd,
                         std::strerror(e));
        return false;
    }
    return true;
}

// The trace a refused run still ends, where the trace itself was not
// what was refused ("": none).
std::string failure_trace;

// A setting that cannot be used ends the run before anything is touched
// but the run's own two files, which say so.
int settings_failure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::string ignored;
    if (!failure_trace.empty() && !line::trace_enabled()) host::host_trace_open(failure_trace, ignored);
    host::run_end(host::SETTINGS_EXIT_CODE, message, message.substr(message.rfind("orv: ", 0) == 0 ? 5 : 0));
    line::trace_close();
    return host::SETTINGS_EXIT_CODE;
}

// The report and the trace in one file would overwrite each other: the
// same file through any name or link (the null and full devices excepted,
// which keep nothing), or one name for a file that is still to be made.
bool same_output_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    bool has_a = stat(a.c_str(), &sa) == 0, has_b = stat(b.c_str(), &sb) == 0;
    if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISCHR(sa.st_mode);
    if (has_a || has_b) return false;
    auto made_as = [](const std::string& path) {
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        char* real = realpath(dir.c_str(), nullptr);
        std::string out = real ? std::string(real) + "/" + path.substr(slash + 1) : path;
        std::free(real);
        return out;
    };
    return made_as(a) == made_as(b);
}

// The stand-in's port, when the run downloads to it: said again after the
// result, so that no success reads as a modem's.
int standin_com = 0;

void say_standin_again() {
    if (standin_com) std::fprintf(stderr, "orv: %s\n", host::standin_notice(standin_com).c_str());
}

void tear_down() {
    host::key_reader_stop();
    host::stdout_uninstall();
    host::com_unwire_all();
    host::run_end_close_trace();
    host::terminal_close();
}

// A signal from outside ends the run as its own end would, then the
// process as the signal would have (the shell sees 128 + N).
[[noreturn]] void end_by_signal(int sig) {
    host::hand_signals_to_run(false);
    std::string name = host::signal_name(sig);
    host::run_end(128 + sig, "orv: ended by " + name, "ended by " + name, true);
    tear_down();
    say_standin_again();
    host::end_by_signal(sig);
}

// A host line gone: once the line's own callback has returned, the
// machine's loop ends the run here as its own end would, with the line's
// words, and the process with the code it gave.
[[noreturn]] void end_by_stop(int exit_code, const std::string& why) {
    host::hand_signals_to_run(false);
    // No line waits for its far end to take what it has not handed to its device.
    for (int com = 1; com <= 4; ++com)
        if (sim::SerialPeer* peer = host::com_peer(com)) peer->end_at_once();
    host::run_end(exit_code, "orv: " + why, why, true);
    tear_down();
    std::exit(exit_code);
}

// The machine looks for a signal that came every 10 ms of its time.
void look_for_signals() {
    sim::schedule_at(sim::now_ns() + 10000000, [] {
        if (int sig = host::signal_pending()) end_by_signal(sig);
        look_for_signals();
    });
}

} // namespace

int main(int argc, char** argv) {
    if (!fill_closed_standard_descriptors()) return host::SYSTEM_EXIT_CODE;
    // Alone, these are the Linux program's own; among the DOS switches they
    // stay the DOS program's error, as any switch it does not know.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(host::orv_help().c_str(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("orv %s\n", version::text());
        return 0;
    }
    // A file past the size limit (a trace under ulimit -f) is the write's
    // error (EFBIG), met as a full disk is, not the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Every setting is checked before anything is opened, made or set up.
    host::HostSettings settings;
    std::string error;
    bool settings_ok = host::parse_host_settings(host::host_environment(), settings, error);
    // A setting refused still ends the report, where one is asked for.
    const char* asked_report = std::getenv("ORV_REPORT");
    std::string report = settings_ok ? settings.report : asked_report ? asked_report : "";
    host::report_follow();
    if (!report.empty()) {
        std::vector<std::string> args(argv + 1, argv + argc);
        std::vector<std::pair<std::string, std::string>> ports;
        // The ports with a UART, each with its line as the setting names it.
        for (int com = 1; com <= 4; ++com) {
            host::CheckedLine line;
            if (settings_ok && !settings.com[com].empty() && host::line_kind_of(settings.com[com], line) &&
                line.kind->uart)
                ports.emplace_back("COM" + std::to_string(com), settings.com[com]);
        }
        host::report_open(report, args, ports, settings_ok);
    }
    const char* asked_trace = std::getenv("ORV_TRACE");
    std::string trace = settings_ok ? settings.trace : asked_trace ? asked_trace : "";
    std::string trace_error;
    bool trace_usable = !trace.empty() && !(!report.empty() && same_output_file(trace, report)) &&
                        line::trace_check(trace, trace_error);
    if (!settings_ok) {
        if (trace_usable) failure_trace = trace;
        return settings_failure("orv: " + error);
    }
    if (!settings.trace.empty() && !settings.report.empty() && same_output_file(settings.trace, settings.report))
        return settings_failure("orv: ORV_TRACE=" + settings.trace + " and ORV_REPORT=" + settings.report +
                                " name the same file: each would overwrite the other; give each a file of its own");
    if (!settings.trace.empty() && !trace_usable)
        return settings_failure("orv: ORV_TRACE=" + settings.trace + ": " + trace_error);
    failure_trace = settings.trace;
    host::CheckedLine lines[5];
    for (int com = 1; com <= 4; ++com) {
        if (settings.com[com].empty()) continue; // wired to nothing
        if (!host::com_check(settings.com[com], lines[com], error))
            return settings_failure("orv: ORV_COM" + std::to_string(com) + "=" + settings.com[com] + ": " + error);
    }
    const host::PortChoice choice = host::port_chosen_by_switches(argc - 1, argv + 1);
    if (choice.reaches_line && choice.com && settings.com[choice.com].empty())
        return settings_failure("orv: " + host::unwired_port_message(choice.com, settings));
    std::signal(SIGPIPE, SIG_IGN);

    sim::MachineConfig config;
    config.clock = settings.clock;
    config.seed = settings.seed;
    sim::machine_reset(config);
    sim::set_run_stop(end_by_stop);
    sim::dos_set_file_opener(host::host_open_dos_file);
    look_for_signals();
    host::hand_signals_to_run(true);

    if (!settings.trace.empty() && !host::host_trace_open(settings.trace, error))
        return settings_failure("orv: ORV_TRACE=" + settings.trace + ": " + error);
    host::run_end_trace_file(settings.trace);
    int failed_com = 0;
    const bool wired = host::com_wire_all(lines, failed_com, error);
    sim::act_on_stop(); // a line lost as it was set up
    if (!wired) {
        return settings_failure("orv: ORV_COM" + std::to_string(failed_com) + "=" + settings.com[failed_com] + ": " +
                                error);
    }
    if (choice.reaches_line) {
        std::fprintf(stderr, "orv: %s\n", host::port_in_use_text(choice, lines[choice.com]).c_str());
        if (choice.com && lines[choice.com].kind && lines[choice.com].kind->standin) standin_com = choice.com;
    }

    // With standard output redirected, what the program draws on the
    // console itself still reaches the operator's terminal, through stderr.
    bool console = isatty(1) != 0;
    host::terminal_open(console ? 1 : isatty(2) ? 2 : -1, 0);
    host::StdoutTarget out;
    out.console = console;
    out.host_fd = 1;
    if (!console) out.high = host::high_bytes_for(settings.charset, host::host_environment());
    // The report's end line quotes the final message as the program wrote it.
    std::string written;
    if (host::report_active()) out.capture = &written;
    host::stdout_install(out);
    sim::dos_set_terminate([] {
        host::hand_signals_to_run(false);
        host::run_end(1, "orv: ended by Ctrl-Break", "ended by Ctrl-Break", true);
        tear_down();
        say_standin_again();
    });
    host::key_reader_start(0);

    program_load_state();
    int result = orv_main(argc - 1, argv + 1) & 0xFF;
    sim::act_on_stop(); // a line lost as the program returned
    host::com_finish_sending();
    host::hand_signals_to_run(false);
    if (int sig = host::signal_pending()) end_by_signal(sig);
    host::run_end(result, host::final_message(written, result), "", true);
    tear_down();
    say_standin_again();
    return result;
}
