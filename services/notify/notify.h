// Telling the service manager how the monitor is (sd_notify), when it asked to be told
// (NOTIFY_SOCKET): readiness, a status line, the watchdog's pings. Without it every call does
// nothing.
#pragma once

#include <chrono>
#include <string>

namespace skv::notify {

// READY=1 with the status line.
void Ready(const std::string& status);
// STATUS=, sent only when it differs from the last one sent. Any thread.
void Status(const std::string& status);
// WATCHDOG=1.
void Watchdog();
// How often to ping: half of the watchdog's time-out (WATCHDOG_USEC for this process), or zero
// when no watchdog watches it.
std::chrono::microseconds PingInterval();

}  // namespace skv::notify
