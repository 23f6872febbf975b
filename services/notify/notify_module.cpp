// The service manager's module: libsystemd's functions that the notices use, in one table.
#include "notify/notify_module.h"

#include <type_traits>

namespace {

constexpr skv::notify::notify_module::Module kModule{skv::notify::notify_module::kVersion, sd_notify,
                                                     sd_watchdog_enabled};

}  // namespace

// The one symbol the module exports.
extern "C" [[gnu::visibility("default")]] const skv::notify::notify_module::Module* skv_notify_module() {
    static_assert(std::is_same_v<decltype(&skv_notify_module), skv::notify::notify_module::Entry>);
    return &kModule;
}
