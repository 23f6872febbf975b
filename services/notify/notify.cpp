/*
 * Sends the service manager its notices through sd_notify. Ready and Status share one remembered
 * status line under a mutex that stays held across the send, so the line remembered is the one
 * that went out last, whichever threads call. The watchdog's functions touch none of that state.
 */
#include "notify/notify.h"

#include <systemd/sd-daemon.h>

#include <mutex>

namespace skv::notify {
namespace {

struct Last {
    std::mutex mutex;
    std::string status;
};
Last& TheLast() {
    static Last last;
    return last;
}

// A status line is one line: the manager reads NAME=VALUE pairs a line each.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n') c = ' ';
    return line;
}

}  // namespace

void Ready(const std::string& status) {
    Last& last = TheLast();
    std::lock_guard lock(last.mutex);
    last.status = OneLine(status);
    sd_notify(0, ("READY=1\nSTATUS=" + last.status).c_str());
}

void Status(const std::string& status) {
    Last& last = TheLast();
    std::lock_guard lock(last.mutex);
    std::string line = OneLine(status);
    if (line == last.status) return;
    last.status = line;
    sd_notify(0, ("STATUS=" + line).c_str());
}

void Watchdog() { sd_notify(0, "WATCHDOG=1"); }

std::chrono::microseconds PingInterval() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::chrono::microseconds(0);
    // A time-out of 30000000 microseconds gives a ping every 15 seconds.
    return std::chrono::microseconds(usec / 2);
}

}  // namespace skv::notify
