// libsystemd (and the five libraries it brings) is a module of its own, loaded only when the
// service manager asked to be told (NOTIFY_SOCKET, WATCHDOG_USEC): a monitor run by hand maps
// none of that. notify/notify.cpp calls sd_notify as usual; the program's own definitions of the
// two functions it uses (notify/notify_calls.cpp) load the module then and go through this table.
#pragma once

#include <systemd/sd-daemon.h>

namespace skv::notify::notify_module {

// Both sides are built from one source; a module from another build is not used.
constexpr int kVersion = 1;
constexpr char kName[] = "notify.so";
constexpr char kEntry[] = "skv_notify_module";

struct Module {
    int version;
    decltype(&sd_notify) notify;
    decltype(&sd_watchdog_enabled) watchdogEnabled;
};

using Entry = const Module* (*)();

}  // namespace skv::notify::notify_module
