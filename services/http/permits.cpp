#include "http/permits.h"

#include <malloc.h>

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
        Release();
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

Permit::~Permit() { Release(); }

void Permit::Release() {
    if (!held_) return;
    held_ = false;
    Permits().release();
    // What a costly answer freed in the middle of the heap goes back too, not only its top.
    malloc_trim(0);
}

}  // namespace skv::metrics
