// The process entry: settings, trace and display first, then the program's WinMain; the shell's
// signals arrive through a signalfd in the UI thread's wait, so modal loops see them too.
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/settings.h"
#include "core/trace.h"
#include "display/backend.h"
#include "platform.h"
#include "resources/resources_internal.h"
#include "text/utf.h"
#include "window/wm.h"

namespace {

bool OnSignal(void* context) {
    int fd = *static_cast<int*>(context);
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1)
            skv::display::WriteSnapshotIfSet();
        else
            skv::wm::ShellClose();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread exists, so every thread inherits the mask and only the
    // signalfd sees them.
    sigset_t shellSignals;
    sigemptyset(&shellSignals);
    sigaddset(&shellSignals, SIGINT);
    sigaddset(&shellSignals, SIGTERM);
    // A closed terminal or a dropped session: end as cleanly as on SIGTERM, port closed.
    sigaddset(&shellSignals, SIGHUP);
    sigaddset(&shellSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &shellSignals, nullptr);
    static int signals = signalfd(-1, &shellSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    skv::settings::Get();
    skv::trace::Enabled();
    skv::display::Start();
    if (signals >= 0) skv::wm::AddWaitSource(signals, OnSignal, &signals);

    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) joined += ' ';
        joined += argv[i];
    }
    static std::u16string commandLine;
    commandLine = skv::text::FromUtf8(joined);

    int result = WinMain(skv::resources::ProgramInstance(), nullptr, commandLine.data(), SW_SHOW);

    skv::trace::Event("exit").Num("code", result).Emit();
    skv::display::WriteSnapshotIfSet();
    skv::display::Shutdown();
    std::fflush(nullptr);
    _exit(result);
}
