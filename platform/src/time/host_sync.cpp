// Whether the kernel counts the host's clock as synchronised: the time daemon's verdict, read
// with adjtimex and no mode bit, so nothing is ever changed.
#include <sys/timex.h>

#include "time/clock.h"

namespace skv::clock {

bool HostSynchronised() {
    timex state{};
    state.modes = 0;
    int result = ::adjtimex(&state);
    return result >= 0 && result != TIME_ERROR && !(state.status & STA_UNSYNC);
}

}  // namespace skv::clock
