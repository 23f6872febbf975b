#include "lifecycle/lifecycle.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/ending.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/version.h"
#include "host/host.h"
#include "metrics/contact.h"
#include "http/server.h"
#include "notify/notify.h"

namespace skv::lifecycle {
namespace {

std::atomic<bool> g_started{false};

std::string Clock(const settings::Settings& s) {
    if (!s.virtualClock) return "system";
    if (s.clockOffsetSeconds == 0) return "virtual";
    return (s.clockOffsetSeconds > 0 ? "virtual:+" : "virtual:") + std::to_string(s.clockOffsetSeconds);
}

void SayStarted() {
    const settings::Settings& s = settings::Get();
    const std::string feed = s.refclockUnit >= 0 ? "shm:" + std::to_string(s.refclockUnit)
                             : s.refclockMalformed ? "malformed (no clock is set)"
                                                   : "off";
    const std::string metrics = metrics::ListeningOn();
    log::Linef(log::Priority::Notice,
               "skelvorin: started, version %s, device %s, display %s, clock %s, time daemon feed %s, metrics %s",
               ProgramVersion(), log::Shown(settings::PortDevice(1)).c_str(),
               host::DisplayInUse(), Clock(s).c_str(), feed.c_str(),
               metrics.empty() ? "off" : metrics.c_str());
}

// The timer's first expiry is due at once, so it is seen the first time the UI thread waits;
// later ones are the watchdog's pings.
bool OnTimer(void* context) {
    int fd = *static_cast<int*>(context);
    std::uint64_t expiries = 0;
    (void)!::read(fd, &expiries, sizeof expiries);
    static bool looked = false;
    if (!looked) {
        looked = true;
        // The loop waits for work: the port opened and the window is shown, or the port's box
        // waits for the user and the monitor never came up.
        if (host::MonitorShown()) {
            g_started.store(true, std::memory_order_relaxed);
            SayStarted();
            metrics::StartWasSaid();
            notify::Ready(metrics::ServiceStatus());
        }
    }
    // A monitor that never came up is not kept alive by pings.
    if (!g_started.load(std::memory_order_relaxed) || notify::PingInterval().count() == 0) return false;
    notify::Watchdog();
    notify::Status(metrics::ServiceStatus());
    return true;
}

}  // namespace

void WatchTheStart() {
    static int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    // Without the timer nothing says the start: the contact's lines go out as they come.
    if (timer < 0) return metrics::StartWasSaid();
    const auto ping = notify::PingInterval();
    itimerspec when{};
    when.it_value.tv_nsec = 1;
    when.it_interval.tv_sec = static_cast<time_t>(ping.count() / 1'000'000);
    when.it_interval.tv_nsec = static_cast<long>(ping.count() % 1'000'000 * 1000);
    if (::timerfd_settime(timer, 0, &when, nullptr) != 0 || !host::AddUiWaitSource(timer, OnTimer, &timer)) {
        ::close(timer);
        timer = -1;
        metrics::StartWasSaid();
    }
}

void SayWhyItEnds(int exitStatus) {
    if (host::PortSetupFailed()) {
        log::Linef(log::Priority::Error, "skelvorin: ending: the serial port could not be opened or set up (exit status %d)",
                   exitStatus);
        return;
    }
    if (!g_started.load(std::memory_order_relaxed)) {
        if (int peer = host::MonitorBroughtForward())
            log::Linef(log::Priority::Notice, "skelvorin: a monitor already runs for %s (process %d): brought it to the front",
                       log::Shown(settings::PortDevice(1)).c_str(), peer);
        return;
    }
    log::Linef(log::Priority::Notice, "skelvorin: ending: %s (exit status %d)", ending::Cause().c_str(), exitStatus);
}

}  // namespace skv::lifecycle
