// The downloader's switches, judged by the downloader itself before any run
// starts: one orv with the switches and no line at all (every COM port a
// UART that nothing answers) in virtual time, which walks the switches by
// its own rules and either ends with its own message for a bad one, shows
// the screen a switch asks for, or goes on to look for the modem. Its line
// trace then tells which COM port the switches drive.
#pragma once
#include <string>
#include <vector>

namespace gang {

struct SwitchVerdict {
    bool taken = false; // the switches lead to a download
    int com = 0;        // then: the COM port (1 to 4) the runs will drive
    int exit_code = 0;  // otherwise: orv's exit code, for the gang to end with
    std::string output; // orv's standard output then (its message, a screen)
    std::string errors; // and its standard error
};

// The switches as every run gets them: the operator's, and /P after them
// so that no run waits for a key (a later /P changes nothing else; after a
// switch that ends the walk it is not looked at).
std::vector<std::string> run_switches(const std::vector<std::string>& switches);

// False only when the check itself could not be made (with the reason).
bool check_switches(const std::string& orv, const std::vector<std::string>& switches, const std::string& scratch,
                    SwitchVerdict& verdict, std::string& error);

} // namespace gang
