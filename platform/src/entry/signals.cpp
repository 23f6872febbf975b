#include "entry/signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <string>

#include "core/ending.h"
#include "gdi/snapshot.h"
#include "instance/instance_channel.h"
#include "serial/port.h"
#include "window/wm.h"

namespace skv::entry {
namespace {

// Faults, and what abort() and the service manager's watchdog send: the process dies of them as
// it would have, core and all, once the line is given back.
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
// A write's own failure, which the write's error tells as well: nothing to end for.
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
// Ending the ordinary way: the shell closes the main window.
constexpr int kEnding[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGIO,  SIGPWR, SIGSTKFLT, SIGXCPU};

// A fault the kernel made comes again from the same instruction once the handler returns, and
// the core shows it there. One that was sent (kill, raise, abort), a trap or a refused system
// call, already past its instruction, and a machine check that came on its own are sent again.
bool FaultsAgain(int signal, const siginfo_t* info) {
    if (info == nullptr || info->si_code <= 0) return false;
    switch (signal) {
    case SIGSEGV:
    case SIGILL:
    case SIGFPE:
        return true;
    case SIGBUS:
        return info->si_code != BUS_MCEERR_AO;
    default:
        return false;
    }
}

void OnFatal(int signal, siginfo_t* info, void*) {
    serial::ReleaseExclusiveHoldsFromSignal();
    shell::LeaveInstanceChannelFromSignal();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (!FaultsAgain(signal, info)) raise(signal);
}

std::string Name(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

}  // namespace

int TakeSignals() {
    struct sigaction fatal {};
    fatal.sa_sigaction = OnFatal;
    fatal.sa_flags = SA_SIGINFO;
    sigemptyset(&fatal.sa_mask);
    for (int signal : kFatal) sigaction(signal, &fatal, nullptr);
    for (int signal : kIgnored) ::signal(signal, SIG_IGN);

    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEnding) sigaddset(&ending, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&ending, signal);
    sigaddset(&ending, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // Kept pending for the serial reader, which then knows that the bytes it finds waited
    // while the process was stopped.
    sigset_t continued;
    sigemptyset(&continued);
    sigaddset(&continued, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &continued, nullptr);
    return signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool OnSignal(void* context) {
    int fd = *static_cast<int*>(context);
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        if (signal == SIGUSR1) {
            gdi::WriteSnapshotIfSet();
            continue;
        }
        ending::NoteCause(Name(signal));
        wm::ShellClose();
    }
    return true;
}

}  // namespace skv::entry
