/*
 * Limits how many costly answers run at once: Take waits up to `patience` for one of kCostlyAtOnce
 * slots, and a Permit that holds one gives it back when destroyed or assigned over.
 */
#include "metrics/permits.h"

#include <semaphore>

namespace skv::metrics {
namespace {

std::counting_semaphore<kCostlyAtOnce>& Permits() {
    static std::counting_semaphore<kCostlyAtOnce> permits(kCostlyAtOnce);
    return permits;
}

}  // namespace

Permit Permit::Take(std::chrono::milliseconds patience) {
    Permit permit;
    permit.held_ = Permits().try_acquire_for(patience);
    return permit;
}

Permit& Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        // Overwriting held_ without this would lose the slot for good.
        if (held_) Permits().release();
        held_ = other.held_;
        // Otherwise the source's destructor would release the same slot again.
        other.held_ = false;
    }
    return *this;
}

Permit::~Permit() {
    if (held_) Permits().release();
}

}  // namespace skv::metrics
