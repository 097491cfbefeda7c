// The exit codes the host program gives of its own, beside those of the DOS
// program's run. They stay clear of 124 to 127, which timeout(1) and the
// shell give to a program that an operator wraps or starts; the values are
// those of sysexits.h.
#pragma once

namespace host {

// An unknown or malformed ORV_ setting, or a device or address that cannot
// be used: said on standard error before anything is touched (EX_CONFIG).
constexpr int SETTINGS_EXIT_CODE = 78;
// A line the program drives went away mid-run (the device unplugged, the
// other end closed): the message on standard error names it (EX_IOERR).
constexpr int LINE_LOST_EXIT_CODE = 74;
// The host cannot give the program what it needs to start (a closed
// standard descriptor and no /dev/null to put in its place) (EX_OSERR).
constexpr int SYSTEM_EXIT_CODE = 71;

} // namespace host
