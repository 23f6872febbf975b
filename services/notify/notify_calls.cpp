// sd_notify and sd_watchdog_enabled as the program's own: when the service manager asked for
// nothing (no NOTIFY_SOCKET, no WATCHDOG_USEC) they answer 0 at once, as libsystemd does, and
// load nothing; otherwise they go through the service manager's module. Without the module
// they fail, with one line saying why.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/modules.h"
#include "notify/notify_module.h"

namespace {

using skv::notify::notify_module::Module;

bool Asked(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

const Module* Notify() {
    static const Module* module = [] {
        namespace notify = skv::notify::notify_module;
        std::string why;
        const Module* m = skv::modules::LoadTable<notify::Entry>(notify::kName, notify::kEntry, notify::kVersion, why);
        if (!m)
            skv::log::Line(skv::log::Priority::Warning,
                           "skelvorin: the service manager's module cannot be loaded (" + why + "); it is told nothing");
        return m;
    }();
    return module;
}

}  // namespace

int sd_notify(int unset_environment, const char* state) {
    if (!Asked("NOTIFY_SOCKET")) return 0;
    const Module* notify = Notify();
    return notify ? notify->notify(unset_environment, state) : -ENOENT;
}

int sd_watchdog_enabled(int unset_environment, uint64_t* usec) {
    if (!Asked("WATCHDOG_USEC")) return 0;
    const Module* notify = Notify();
    return notify ? notify->watchdogEnabled(unset_environment, usec) : -ENOENT;
}
