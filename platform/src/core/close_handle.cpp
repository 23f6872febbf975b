// CloseHandle for every kind of handle: each kind's service says how its handles close.
#include <array>
#include <atomic>

#include "core/handles.h"
#include "platform/types.h"

namespace skv {

static std::array<std::atomic<HandleCloser>, 16>& Closers() {
    static std::array<std::atomic<HandleCloser>, 16> closers{};
    return closers;
}

void SetHandleCloser(HandleKind kind, HandleCloser closer) {
    Closers()[static_cast<std::uint32_t>(kind) & 15u].store(closer, std::memory_order_release);
}

}  // namespace skv

BOOL CloseHandle(HANDLE object) {
    // Handle values fit in 32 bits; anything wider was never one.
    const auto bits = reinterpret_cast<std::uintptr_t>(object);
    const auto value = static_cast<std::uint32_t>(bits);
    skv::HandleCloser closer = nullptr;
    if ((bits >> 32) == 0) closer = skv::Closers()[static_cast<std::uint32_t>(skv::HandleKindOf(value))].load(std::memory_order_acquire);
    if (!closer || !closer(value)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
