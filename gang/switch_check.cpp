#include "gang/switch_check.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/wait.h>

#include "gang/process.h"

namespace gang {

namespace {

// The COM port whose line the run set up ("COMn DTR on ..."), or 0.
int com_in_trace(const std::string& trace) {
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(" COM");
        if (at == std::string::npos || at + 5 >= line.size()) continue;
        char n = line[at + 4];
        if (n < '1' || n > '4' || line[at + 5] != ' ') continue;
        if (line.compare(at + 6, 6, "DTR on") == 0 || line.compare(at + 6, 7, "divisor") == 0) return n - '0';
    }
    return 0;
}

} // namespace

std::vector<std::string> run_switches(const std::vector<std::string>& switches) {
    std::vector<std::string> v = switches;
    v.push_back("/P");
    return v;
}

bool check_switches(const std::string& orv, const std::vector<std::string>& switches, const std::string& scratch,
                    SwitchVerdict& verdict, std::string& error) {
    verdict = SwitchVerdict{};
    Start s;
    s.argv = {orv};
    for (const std::string& a : run_switches(switches)) s.argv.push_back(a);
    const std::string trace = scratch + "/switches-trace.txt";
    s.environment = run_environment({"ORV_CLOCK=virtual", "ORV_COM1=open", "ORV_COM2=open", "ORV_COM3=open",
                                     "ORV_COM4=open", "ORV_TRACE=" + trace});
    s.out_path = scratch + "/switches.out";
    s.err_path = scratch + "/switches.err";
    s.dir = scratch; // no configuration file is reached, and none is found there
    pid_t pid = start_process(s, error);
    if (pid < 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("waiting for orv: ") + std::strerror(errno);
            return false;
        }
    }
    verdict.output = file_text(s.out_path);
    verdict.errors = file_text(s.err_path);
    if (!WIFEXITED(status)) {
        error = orv + " ended by signal " + std::to_string(WTERMSIG(status)) + " while its switches were checked";
        return false;
    }
    verdict.exit_code = WEXITSTATUS(status);
    verdict.com = com_in_trace(file_text(trace));
    // Only a run that went on to the modem took the switches; any end
    // before that (a bad switch, a screen, damaged code, a bad setting)
    // is orv's own to tell, and the gang ends as orv did.
    verdict.taken = verdict.com != 0;
    return true;
}

} // namespace gang
