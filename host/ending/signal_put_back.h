// However the program ends short of SIGKILL, what it changed outside (a
// serial device's settings, the operator's terminal) is put back: by the
// parts themselves at exit, and here when a signal ends the process.
#pragma once
#include <string>

namespace host {

// put_back runs when a signal that would end the process arrives, before
// the signal takes its course (the handler that was there before, or the
// default action). It must use only async-signal-safe calls. A put-back is
// registered once however often it is given; the handler goes back in
// front of any that was installed over it since.
void put_back_at_signal(void (*put_back)());

// While a run is handed its signals, a signal from outside that would end
// the process (SIGTERM, SIGINT, SIGHUP, ..., a SIGABRT another process
// sent) is only noted, after the put-backs of nothing: the run looks at
// signal_pending() and ends itself as the signal's own end, writing what a
// run's end writes, then end_by_signal. A second signal, or one while the
// run is not handed them, takes its course at once. Faults (SIGSEGV, an
// abort of the program's own) always do.
void hand_signals_to_run(bool on);
int signal_pending(); // the signal noted, 0: none
// Every put-back, then the signal's default action: the process ends as
// the signal would have ended it.
[[noreturn]] void end_by_signal(int sig);
// "SIGTERM", ...; "signal N" for one without a name here.
std::string signal_name(int sig);

} // namespace host
