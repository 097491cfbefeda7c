// However the program ends short of SIGKILL, what it changed outside (a
// serial device's settings, the operator's terminal) is put back: by the
// parts themselves at exit, and here when a signal ends the process.
#pragma once

namespace host {

// put_back runs when a signal that would end the process arrives, before
// the signal takes its course (the handler that was there before, or the
// default action). It must use only async-signal-safe calls. A put-back is
// registered once however often it is given; the handler goes back in
// front of any that was installed over it since.
void put_back_at_signal(void (*put_back)());

} // namespace host
