// The process as a service sees it: the line that says it started, readiness and the watchdog's
// pings for the service manager, and the line that says why it ended.
#pragma once

namespace skv::lifecycle {

// Before WinMain, on the UI thread: the first time the UI thread waits for work (a timerfd due
// at once in its wait), the monitor is up if its port is open and its window shown (one line,
// READY=1); from then on, with a watchdog, the wait pings it at half its time-out, so a UI
// thread that hangs stops the pings.
void WatchTheStart();

// The one line at the end, for a monitor that started or whose port failed: why, and the
// exit status.
void SayWhyItEnds(int exitStatus);

}  // namespace skv::lifecycle
