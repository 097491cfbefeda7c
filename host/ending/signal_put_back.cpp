// One handler for every signal whose default action ends the process: the
// put-backs of the parts that changed something, then the signal as it
// would have gone without us.
#include "host/ending/signal_put_back.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace host {

namespace {

// Every signal whose default action ends the process. SIGKILL and SIGSTOP
// cannot be caught; SIGPIPE and SIGXFSZ are ignored by the host (a reader
// that went away, a file past its size limit: the write's error, not the
// program's end).
const int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
};
constexpr int SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];

// Their names, in the same order.
const char* const SIGNAL_NAMES[] = {
    "SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",   "SIGBUS",  "SIGFPE", "SIGUSR1", "SIGSEGV",
    "SIGUSR2", "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGXCPU", "SIGVTALRM", "SIGPROF", "SIGIO",  "SIGPWR",  "SIGSYS",
};
static_assert(sizeof SIGNAL_NAMES / sizeof SIGNAL_NAMES[0] == SIGNAL_COUNT, "a name for every signal");

// The program's own faults: the run cannot go on to its end after them.
bool is_fault(int sig) {
    return sig == SIGILL || sig == SIGTRAP || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV || sig == SIGSYS;
}

volatile sig_atomic_t handed_to_run = 0;
volatile sig_atomic_t pending_signal = 0;

constexpr int MAX_PUT_BACKS = 8;
void (*volatile put_backs[MAX_PUT_BACKS])();
volatile sig_atomic_t put_back_count = 0;
struct sigaction previous_action[SIGNAL_COUNT];

int index_of(int sig) {
    for (int i = 0; i < SIGNAL_COUNT; ++i)
        if (ENDING_SIGNALS[i] == sig) return i;
    return -1;
}

void put_back_everything() {
    for (int i = put_back_count - 1; i >= 0; --i)
        if (put_backs[i]) put_backs[i]();
}

void on_signal(int sig, siginfo_t* info, void* context) {
    int i = index_of(sig);
    const struct sigaction& prev = previous_action[i];
    bool own_abort = sig == SIGABRT && info && info->si_pid == getpid();
    bool default_end = !(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_DFL;
    if (handed_to_run && !pending_signal && default_end && !is_fault(sig) && !own_abort) {
        pending_signal = sig;
        return;
    }
    put_back_everything();
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
        return;
    }
    if (prev.sa_handler == SIG_IGN) return;
    if (prev.sa_handler == SIG_DFL) {
        // Blocked while this handler runs: it ends the process as soon as
        // the handler returns (a fault that raised it raises it again).
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    prev.sa_handler(sig);
}

void guard() {
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        struct sigaction current;
        if (sigaction(ENDING_SIGNALS[i], nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_signal) continue;
        // Ignored (started under nohup, say): the signal ends nothing, and
        // nothing may be put back under a program that goes on.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        struct sigaction mine;
        std::memset(&mine, 0, sizeof mine);
        mine.sa_sigaction = on_signal;
        mine.sa_flags = SA_SIGINFO;
        // A second signal waits until the first has put everything back.
        sigemptyset(&mine.sa_mask);
        for (int s : ENDING_SIGNALS) sigaddset(&mine.sa_mask, s);
        sigaction(ENDING_SIGNALS[i], &mine, &previous_action[i]);
    }
}

} // namespace

void put_back_at_signal(void (*put_back)()) {
    bool known = false;
    for (int i = 0; i < put_back_count; ++i) known = known || put_backs[i] == put_back;
    if (!known && put_back_count < MAX_PUT_BACKS) {
        put_backs[put_back_count] = put_back;
        put_back_count = put_back_count + 1;
    }
    guard();
}

void hand_signals_to_run(bool on) {
    handed_to_run = on ? 1 : 0;
    if (on) guard();
}

int signal_pending() { return pending_signal; }

void end_by_signal(int sig) {
    handed_to_run = 0;
    put_back_everything();
    signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
    _exit(128 + sig); // a signal this process cannot be ended by
}

std::string signal_name(int sig) {
    int i = index_of(sig);
    return i >= 0 ? SIGNAL_NAMES[i] : "signal " + std::to_string(sig);
}

} // namespace host
