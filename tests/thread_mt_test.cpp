/*
 * Checks thread creation, the closing of handles and the per-thread error code with real threads.
 * A test passes a Signal to CreateThread, Routine fills it in under its mutex and wakes the test,
 * and the test looks at the results only after WaitRan has returned true.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/handles.h"
#include "platform.h"
#include "platform_testing.h"
#include "thread/thread.h"

namespace {

struct Signal {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    int runs = 0;
    DWORD threadId = 0;

    bool WaitRan() {
        std::unique_lock lock(mutex);
        // The condition is tested before the first wait, so a routine that has already finished is
        // not missed. After 15 seconds the result is false, which fails the test instead of
        // hanging it.
        return done.wait_for(lock, std::chrono::seconds(15), [this] { return ran; });
    }
};

DWORD Routine(LPVOID parameter) {
    auto* run = static_cast<Signal*>(parameter);
    std::lock_guard lock(run->mutex);
    run->threadId = GetCurrentThreadId();
    run->ran = true;
    ++run->runs;
    run->done.notify_all();
    return 0;
}

TEST(CreateThread, RunsTheRoutineWithItsArgumentOnANewThread) {
    Signal run;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, Routine, &run, 0, &id);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(run.WaitRan());
    EXPECT_NE(id, 0u);
    // Read without the lock: WaitRan took the mutex after the routine had written, and the routine
    // runs once.
    EXPECT_EQ(run.threadId, id);
    EXPECT_NE(GetCurrentThreadId(), id);
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());

    // The handle is a table reference with the low bit clear, closed once.
    std::uint32_t value = skv::HandleValue(thread);
    EXPECT_EQ(skv::HandleKindOf(value), skv::HandleKind::Thread);
    EXPECT_EQ(value & 1u, 0u);
    EXPECT_TRUE(skv::thread::CloseThreadHandle(value));
    EXPECT_FALSE(skv::thread::CloseThreadHandle(value));
}

TEST(CreateThread, FailsWhenToldToOrWhenAskedForWhatItCannotDo) {
    Signal run;
    // The forced failure is used up by the next call. The two calls after it fail by themselves,
    // one for its flag of 4 and one for its null routine.
    skv::testing::FailNext(skv::testing::Call::CreateThread);
    EXPECT_EQ(CreateThread(nullptr, 0, Routine, &run, 0, nullptr), nullptr);
    EXPECT_EQ(CreateThread(nullptr, 0, Routine, &run, 4 /* suspended */, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, &run, 0, nullptr), nullptr);

    // Only the one call failed; none of the routines ran.
    HANDLE thread = CreateThread(nullptr, 0, Routine, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(run.WaitRan());
    // All the calls were given the same Signal, so a routine started by a failed one would raise
    // the count above 1.
    std::lock_guard lock(run.mutex);
    EXPECT_EQ(run.runs, 1);
    skv::thread::CloseThreadHandle(skv::HandleValue(thread));
}

// Each kind of handle is closed by its own service; one that is not closed but deleted or
// destroyed is no handle to CloseHandle, and is left as it was.
TEST(CloseHandle, ClosesAThreadOnceAndLeavesOtherKindsAlone) {
    Signal run;
    HANDLE thread = CreateThread(nullptr, 0, Routine, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(run.WaitRan());
    EXPECT_TRUE(CloseHandle(thread));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    LOGFONTW lf = {};
    lf.lfHeight = 12;
    HFONT font = CreateFontIndirectW(&lf);
    ASSERT_NE(font, nullptr);
    // Cleared so that the code read afterwards must come from this call and not from the failed
    // close above.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(font));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(DeleteObject(font)) << "still there to delete";
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1 so that the zero expected below must have been stored by the new thread.
    DWORD seen = 1;
    std::thread([&seen] {
        seen = GetLastError();
        SetLastError(ERROR_GEN_FAILURE);
    }).join();
    EXPECT_EQ(seen, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
