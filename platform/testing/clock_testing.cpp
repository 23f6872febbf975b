// Every test process runs on a virtual clock from before its first test: the host's clock is
// never set by a test, not even by mistake, not even as root. It finds the program's modules
// where the build made them, as the program there does.
#include <chrono>

#include "core/hooks.h"
#include "core/modules.h"
#include "platform_testing.h"
#include "time/clock.h"

namespace {

skv::clock::Millis HostNow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const bool g_testProcessIsSafe = [] {
    skv::modules::SetDirectory(SKV_MODULE_DIRECTORY);
    skv::clock::ForbidHostClock();
    skv::clock::UseVirtual(HostNow(), false);
    skv::hooks::EnableRecords();
    return true;
}();

}  // namespace

namespace skv::testing {

void UseVirtualClock(const SYSTEMTIME& now, bool frozen) {
    clock::UseVirtual(clock::IsValid(now) ? clock::ToMillis(now) : HostNow(), frozen);
}

SYSTEMTIME ReadVirtualClock() { return clock::FromMillis(clock::Now()); }

int VirtualClockSetCount() { return clock::VirtualSetCount(); }

void UseHostClockSetBy(int (*set)(long long unixMilliseconds)) {
    // A test may watch the host-clock path, but only through its own stand-in.
    if (set) clock::UseHostClock(set);
}

}  // namespace skv::testing
