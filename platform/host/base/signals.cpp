// The signal handlers: the terminal put back from inside a handler with
// async-signal-safe calls only (write, tcsetattr), the rest at a safe point.
#include "platform/host/base/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace host {
namespace {

volatile sig_atomic_t pending = 0;  // SIGINT or SIGTERM, not yet acted on
void (*stopProgram)(int code) = nullptr;

// The terminal to put back, valid while saved is set.
volatile sig_atomic_t saved = 0;
int terminalFd = -1;
termios terminalModes;
char resetBytes[256];
size_t resetLength = 0;

struct sigaction previous[NSIG];

bool Ignored(const struct sigaction& sa) { return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN; }

void PutTerminalBack() {
    if (!saved) return;
    saved = 0;
    if (resetLength) {
        ssize_t n = ::write(terminalFd, resetBytes, resetLength);
        (void)n;
    }
    ::tcsetattr(terminalFd, TCSANOW, &terminalModes);
}

// The terminal back, then what the signal would have done without us: the
// handler there was before (a sanitizer's, say), or the default action.
void TakeCourse(int sig, siginfo_t* info, void* context) {
    const struct sigaction& old = previous[sig];
    if (Ignored(old)) return;  // come while Install put the ignoring back
    PutTerminalBack();
    if (old.sa_flags & SA_SIGINFO) {
        old.sa_sigaction(sig, info, context);
        return;
    }
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
        old.sa_handler(sig);
        return;
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered as the handler returns
}

void OnStopRequest(int sig, siginfo_t* info, void* context) {
    if (Ignored(previous[sig])) return;
    if (pending) {
        TakeCourse(sig, info, context);
        return;
    }
    pending = sig;
}

// One call sets the handler and keeps the one before it.
void Install(int sig, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;  // no SA_RESTART: a wait for a key comes back
    sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, &previous[sig]) != 0) {
        previous[sig].sa_flags = 0;
        previous[sig].sa_handler = SIG_DFL;
        return;
    }
    // A signal ignored by whoever started us stays ignored.
    if (Ignored(previous[sig])) ::sigaction(sig, &previous[sig], nullptr);
}

// Every other signal whose default action ends the process: only the
// terminal to put back makes a handler of ours worth having, so they are
// taken when the terminal is first saved.
void InstallEnding() {
    static bool done = false;
    if (done) return;
    done = true;
    const int others[] = {SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
                          SIGPIPE, SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    for (int sig : others) Install(sig, TakeCourse);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, TakeCourse);
}

const struct {
    const char* name;
    int number;
} kNames[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"ILL", SIGILL},   {"TRAP", SIGTRAP},
    {"ABRT", SIGABRT}, {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"KILL", SIGKILL}, {"USR1", SIGUSR1},
    {"SEGV", SIGSEGV}, {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM},
};

}  // namespace

void InstallSignalHandlers(void (*stop)(int code)) {
    stopProgram = stop;
    Install(SIGINT, OnStopRequest);
    Install(SIGTERM, OnStopRequest);
}

void CheckInterrupt() {
    if (!pending) return;
    int code = 128 + pending;
    if (stopProgram) stopProgram(code);
    ::_exit(code);
}

void SaveTerminal(int fd, const termios& modes, const std::string& reset) {
    InstallEnding();
    saved = 0;
    terminalFd = fd;
    terminalModes = modes;
    resetLength = reset.size() < sizeof resetBytes ? reset.size() : 0;
    std::memcpy(resetBytes, reset.data(), resetLength);
    saved = 1;
}

void ForgetTerminal() { saved = 0; }

int SignalNumber(const std::string& name) {
    std::string n = name.compare(0, 3, "SIG") == 0 ? name.substr(3) : name;
    for (const auto& k : kNames)
        if (n == k.name) return k.number;
    return 0;
}

}  // namespace host
