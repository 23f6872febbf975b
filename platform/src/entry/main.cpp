// The process entry: what starts and stops, in order. Settings, trace and display first, then
// the services, then the program's WinMain; the signals that end it arrive through a signalfd
// in the UI thread's wait, so modal loops see them too.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/ending.h"
#include "core/log.h"
#include "core/modules.h"
#include "core/privileges.h"
#include "core/settings.h"
#include "core/trace.h"
#include "display/backend.h"
#include "entry/command_line.h"
#include "entry/module_directory.h"
#include "entry/signals.h"
#include "gdi/snapshot.h"
#include "instance/instance_channel.h"
#include "lifecycle/lifecycle.h"
#include "logbook/logbook.h"
#include "platform.h"
#include "resources/embedded.h"
#include "serial/port.h"
#include "serial/recording.h"
#include "status/status_record.h"
#include "web/routes.h"
#include "window/wm.h"

int main(int argc, char** argv) {
    // glibc keeps what a large answer freed: its threshold for mapping a block rises to the
    // largest block freed, and each connection's thread gets an arena of its own. Blocks of
    // 128 KiB and more mapped and unmapped, and two arenas, give a month's statistics and a
    // day's history back once they are sent.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_ARENA_MAX, 2);

    // Before anything else starts: --help must not open a display or complain about settings.
    // Ended like every other way out: no static destructor runs.
    if (auto status = skv::entry::HandleCommandLine(argc, argv, stdout)) {
        std::fflush(nullptr);
        _exit(*status);
    }

    // Before anything could load one.
    skv::modules::SetDirectory(skv::entry::ModuleDirectory());

    // Before any thread exists, so that every thread inherits the mask and only the signalfd
    // sees the signals that end the program the ordinary way.
    static int signals = skv::entry::TakeSignals();

    // Still the only thread: what is dropped here is gone from every thread made later.
    std::string why;
    if (!skv::privileges::DropUnneeded(skv::settings::Get(), &why))
        skv::log::Line(skv::log::Priority::Warning, "skelvorin: cannot drop the capabilities its settings do not need: " + why);
    skv::trace::Enabled();
    skv::display::Start();
    if (signals >= 0) skv::wm::AddWaitSource(signals, skv::entry::OnSignal, &signals);

    // The services. Nothing of theirs that a second start must not take (the endpoint's port,
    // the log's directory, the service manager's notices) starts before the window does: a start
    // that only brings the first monitor forward ends inside WinMain, having taken none of it.
    // Once the window is shown: "started", ready and the watchdog's pings.
    skv::lifecycle::WatchTheStart();
    // Once the window is shown: the log read back, then written each second.
    skv::logbook::WatchTheStart();
    // Answers to another process's --status, through the instance channel the window opens.
    skv::status::AnswerPeers();
    // At the window's creation (its first publication): the metrics endpoint and its page.
    skv::metrics::StartAtFirstPublication();
    // The time daemon's feed attaches at the first time the receiver is sure of.

    // The program: its window, then the receiver's port and reader thread, then the message
    // loop until the window is closed. It never sees arguments, as on the handheld.
    static char16_t emptyCommandLine[] = u"";
    int result = WinMain(skv::resources::ProgramInstance(), nullptr, emptyCommandLine, SW_SHOW);

    // The stop, in order. First, whatever else may fail on the way: the next start must find the
    // line free.
    skv::serial::ReleaseExclusiveHolds();
    // Nothing for the next start to clear up (the program ends with _exit, not exit).
    skv::shell::LeaveInstanceChannel();
    skv::serial::FinishRecording();
    skv::logbook::Finish();
    // WinMain says 0 whatever happened; a port that could not be had is a failure to the
    // caller (systemd's Restart=on-failure, a script).
    if (skv::serial::SetupFailed()) result = 1;
    skv::lifecycle::SayWhyItEnds(result);

    skv::trace::Event("exit").Num("code", result).Emit();
    skv::gdi::WriteSnapshotIfSet();
    skv::display::Shutdown();
    skv::log::WriteHeld();
    std::fflush(nullptr);
    _exit(result);
}
