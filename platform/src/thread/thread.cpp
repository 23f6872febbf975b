/*
 * Starts detached threads behind handle values and gives threads numeric ids. CreateThread stores
 * a record in a table, passes its id to the new thread and returns the table's value as a handle;
 * GetCurrentThreadId reads the id from thread-local storage. The record holds nothing but the id.
 */
#include "thread/thread.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "core/handles.h"
#include "core/hooks.h"
#include "core/thread_role.h"
#include "platform/thread.h"

namespace skv::thread {
namespace {

struct ThreadRecord {
    DWORD id = 0;
};

HandleTable<ThreadRecord, HandleKind::Thread>& Threads() {
    static HandleTable<ThreadRecord, HandleKind::Thread> table;
    return table;
}

DWORD NewThreadId() {
    // Multiples of four from 4, as the platform's ids look; never 0.
    static std::atomic<DWORD> next{1};
    // Relaxed order is enough: callers need distinct values, not an ordering of other memory.
    return next.fetch_add(1, std::memory_order_relaxed) * 4;
}

thread_local DWORD t_threadId = 0;

}  // namespace

bool CloseThreadHandle(std::uint32_t value) { return Threads().Remove(value) != nullptr; }

}  // namespace skv::thread

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    using namespace skv::thread;
    if (!start || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (skv::hooks::ConsumeFailure(skv::hooks::FailingCall::CreateThread)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto record = std::make_shared<ThreadRecord>();
    record->id = NewThreadId();
    // The static initialiser runs once, so the closer is registered before the first handle
    // exists.
    static const bool closes = (skv::SetHandleCloser(skv::HandleKind::Thread, CloseThreadHandle), true);
    (void)closes;
    std::uint32_t value = Threads().Add(record);
    if (value == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD id = record->id;
    try {
        std::thread([start, parameter, id] {
            // Set before `start` runs, so the new thread sees the same id its creator receives.
            t_threadId = id;
            skv::thread_role::MarkSystemThread();
            start(parameter);
        }).detach();
    } catch (const std::system_error&) {
        // The handle is already in the table, so a failed start has to take it out again.
        Threads().Remove(value);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = id;
    return skv::HandleFromValue<HANDLE>(value);
}

DWORD GetCurrentThreadId() {
    using namespace skv::thread;
    // A thread that CreateThread did not start gets its id on its first call here.
    if (t_threadId == 0) t_threadId = NewThreadId();
    return t_threadId;
}
