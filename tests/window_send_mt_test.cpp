// Sends across threads: served on the window's own thread, in order, each exactly once; sends to
// windows that go away return 0 and never hang; an idle thread sleeps.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"
#include "platform_testing.h"
#include "window/wm.h"
#include "window_testing.h"

namespace {

using namespace std::chrono_literals;

constexpr UINT kValue = WM_USER + 1;    // wParam: sender, lParam: sequence number
constexpr UINT kDestroy = WM_USER + 2;  // the procedure destroys its own window
constexpr UINT kHold = WM_USER + 3;     // the procedure waits until a send is pending, then destroys
constexpr UINT kRelay = WM_USER + 4;    // the procedure sends kEcho to the window in lParam
constexpr UINT kEcho = WM_USER + 5;

struct Served {
    std::thread::id thread;
    std::vector<std::vector<LPARAM>> bySender;
};
Served g_served;  // written only on the window's thread
std::atomic<bool> g_holding{false};

LRESULT CALLBACK ServingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kValue:
        if (std::this_thread::get_id() != g_served.thread) return -1;
        g_served.bySender[wParam].push_back(lParam);
        return lParam * 2 + 1;
    case kDestroy:
        DestroyWindow(hwnd);
        return 99;
    case kHold:
        g_holding = true;
        while (skv::testing::PendingSends() == 0) std::this_thread::sleep_for(1ms);
        DestroyWindow(hwnd);
        return 0;
    case kRelay:
        return SendMessageW(reinterpret_cast<HWND>(lParam), kEcho, 0, 0) + 1;
    case kEcho:
        return 40;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void RegisterOnce() {
    static bool done = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ServingProc;
        wc.lpszClassName = u"SendTest";
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(done);
}

// A thread that owns one window and runs its message loop until the window is destroyed.
class WindowThread {
public:
    WindowThread() {
        thread_ = std::thread([this] {
            HWND h = CreateWindowExW(0, u"SendTest", u"", 0, 0, 30, 100, 100, nullptr, nullptr, nullptr, nullptr);
            g_served.thread = std::this_thread::get_id();
            {
                std::lock_guard lock(mutex_);
                hwnd_ = h;
            }
            ready_.notify_all();
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
        });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return hwnd_ != nullptr; });
    }
    ~WindowThread() {
        if (IsWindow(hwnd_)) SendMessageW(hwnd_, kDestroy, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    void Join() { thread_.join(); }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    HWND hwnd_ = nullptr;
    std::thread thread_;
};

class CrossThreadSend : public ::testing::Test {
protected:
    void SetUp() override { RegisterOnce(); }
};

TEST_F(CrossThreadSend, EverySendIsServedOnceInOrderOnTheWindowsThread) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 25000;  // 100 000 sends in all
    g_served.bySender.assign(kSenders, {});
    WindowThread owner;
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i)
                if (SendMessageW(owner.hwnd(), kValue, static_cast<WPARAM>(s), i) != i * 2 + 1) ++wrong;
        });
    for (auto& t : senders) t.join();
    EXPECT_EQ(wrong.load(), 0) << "each send returns its own procedure's result, run on the window's thread";
    // The senders are done, so every send has been served; the window thread is idle now.
    SendMessageW(owner.hwnd(), WM_NULL, 0, 0);
    for (int s = 0; s < kSenders; ++s) {
        const auto& got = g_served.bySender[s];
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kPerSender)) << "sender " << s;
        for (int i = 0; i < kPerSender; ++i)
            if (got[i] != i) {
                ADD_FAILURE() << "sender " << s << " out of order at " << i;
                break;
            }
    }
}

TEST_F(CrossThreadSend, ToAWindowDestroyedBeforeTheSendReturnsZero) {
    HWND gone;
    {
        WindowThread owner;
        gone = owner.hwnd();
    }
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(SendMessageW(gone, kValue, 0, 0), 0);
}

TEST_F(CrossThreadSend, ToAWindowDestroyedDuringTheWaitReturnsZero) {
    WindowThread owner;
    // The window's thread is held in kHold until our kEcho send is queued, then destroys the
    // window without serving it.
    g_holding = false;
    std::thread holder([&] { SendMessageW(owner.hwnd(), kHold, 0, 0); });
    while (!g_holding) std::this_thread::sleep_for(1ms);
    LRESULT result = SendMessageW(owner.hwnd(), kEcho, 0, 0);
    holder.join();
    EXPECT_EQ(result, 0) << "a pending send to a window that is destroyed returns 0";
    EXPECT_FALSE(IsWindow(owner.hwnd()));
}

TEST_F(CrossThreadSend, ToAWindowThatDestroysItselfWhileServingReturnsZero) {
    WindowThread owner;
    EXPECT_EQ(SendMessageW(owner.hwnd(), kDestroy, 0, 0), 0);
    EXPECT_FALSE(IsWindow(owner.hwnd()));
}

TEST_F(CrossThreadSend, AThreadWaitingOnItsOwnSendServesSendsToItsWindows) {
    // This thread's window asks the other thread's window, whose procedure asks back.
    HWND mine = CreateWindowExW(0, u"SendTest", u"", 0, 0, 30, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mine, nullptr);
    g_served.thread = std::this_thread::get_id();
    WindowThread other;
    EXPECT_EQ(SendMessageW(other.hwnd(), kRelay, 0, reinterpret_cast<LPARAM>(mine)), 41);
    DestroyWindow(mine);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);  // the quit from WM_DESTROY
}

TEST_F(CrossThreadSend, ToAWindowWhoseThreadEndsReturnsZero) {
    std::atomic<HWND> hwnd{nullptr};
    // The thread makes its window, waits for our send to be queued, and ends without serving it.
    std::thread owner([&] {
        hwnd = CreateWindowExW(0, u"SendTest", u"", 0, 0, 30, 10, 10, nullptr, nullptr, nullptr, nullptr);
        while (skv::testing::PendingSends() == 0) std::this_thread::sleep_for(1ms);
    });
    while (!hwnd) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(SendMessageW(hwnd, kEcho, 0, 0), 0);
    owner.join();
    EXPECT_EQ(SendMessageW(hwnd, kEcho, 0, 0), 0) << "and every later send";
    EXPECT_FALSE(PostMessageW(hwnd, kEcho, 0, 0));
}

// A send that is not back within the bound has hung: the process cannot go on.
LRESULT SendOrEnd(HWND hwnd, UINT message) {
    auto result = std::async(std::launch::async, [=] { return SendMessageW(hwnd, message, 0, 0); });
    if (result.wait_for(15s) != std::future_status::ready) {
        std::fprintf(stderr, "the send was never served: the window's thread sleeps through it\n");
        skv::testing::EndTestProcess(1);
    }
    return result.get();
}

TEST_F(CrossThreadSend, AThreadWithoutAWakeUpDescriptorIsStillWokenBySends) {
    // Its first wait finds no descriptor to poll, as when the system has none left.
    skv::testing::FailNext(skv::testing::Call::QueueEventFd);
    WindowThread owner;
    std::this_thread::sleep_for(100ms);  // asleep in that wait by now, or the send finds it awake
    EXPECT_EQ(SendOrEnd(owner.hwnd(), kEcho), 40);
    // Later waits get their descriptor.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(SendOrEnd(owner.hwnd(), kEcho), 40);
    skv::testing::ClearFailures();
}

TEST_F(CrossThreadSend, AModalLoopEndsWhenItsWindowIsDestroyedFromAnotherThread) {
    WindowThread owner;
    std::atomic<HWND> owned{nullptr};
    // This thread's window belongs to the other thread's, which destroys it along with its own.
    std::thread modal([&] {
        HWND h = CreateWindowExW(0, u"SendTest", u"", 0, 0, 30, 10, 10, owner.hwnd(), nullptr, nullptr, nullptr);
        owned = h;
        if (h) skv::wm::RunModalLoop([h] { return !IsWindow(h); });
    });
    while (!owned) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // asleep in the loop by now, or it sees the end at once
    EXPECT_EQ(SendOrEnd(owner.hwnd(), kDestroy), 0);
    auto ended = std::async(std::launch::async, [&] { modal.join(); });
    if (ended.wait_for(15s) != std::future_status::ready) {
        std::fprintf(stderr, "the modal loop sleeps on after its window was destroyed\n");
        skv::testing::EndTestProcess(1);
    }
    EXPECT_FALSE(IsWindow(owned));
}

int g_staleReads = 0;
bool CountStaleRead(void*) {
    ++g_staleReads;
    return true;
}
bool EndOnRead(void* read) {
    *static_cast<bool*>(read) = true;
    PostQuitMessage(0);
    return false;
}

TEST_F(CrossThreadSend, DescriptorsOfAnEndedUiThreadAreNotWatchedByTheNext) {
    int stale[2], fresh[2];
    ASSERT_EQ(pipe(stale), 0);
    ASSERT_EQ(pipe(fresh), 0);
    std::thread([&] {
        // As many as the wait takes, so that leftovers would leave no room for the next thread.
        while (skv::wm::AddWaitSource(stale[0], CountStaleRead, nullptr)) {
        }
    }).join();
    ASSERT_EQ(write(stale[1], "x", 1), 1);
    ASSERT_EQ(write(fresh[1], "x", 1), 1);

    bool added = false, read = false;
    std::thread([&] {
        added = skv::wm::AddWaitSource(fresh[0], EndOnRead, &read);
        MSG msg;
        if (added)
            while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
    }).join();
    EXPECT_TRUE(added);
    EXPECT_TRUE(read);
    EXPECT_EQ(g_staleReads, 0);
    for (int fd : {stale[0], stale[1], fresh[0], fresh[1]}) close(fd);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(CrossThreadSend, AnIdleThreadUsesNoCpuAndASendWakesItAtOnce) {
    WindowThread owner;
    SendMessageW(owner.hwnd(), WM_NULL, 0, 0);  // it has painted and gone to sleep
    double before = CpuSeconds();
    std::this_thread::sleep_for(500ms);
    double used = CpuSeconds() - before;
    EXPECT_LT(used, 0.1) << "the window's thread blocks in its wait";

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMessageW(owner.hwnd(), kEcho, 0, 0), 40);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace

namespace {

std::atomic<int> g_procCalls{0};
std::atomic<int> g_procCallsUnderLock{0};
std::atomic<bool> g_servedFromElsewhere{false};

LRESULT CALLBACK LockCheckingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    ++g_procCalls;
    if (message == WM_USER + 1) g_servedFromElsewhere = true;
    if (skv::wm::DesktopLock::HeldHere()) ++g_procCallsUnderLock;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// The lock knows only the thread that holds it; and a window procedure, however its message
// came (creation, a send from this thread or another, a post, a paint, destruction), runs with
// it free, so that it may call anything.
TEST(DesktopLock, IsHeldOnlyWhereTakenAndNeverInAWindowProcedure) {
    EXPECT_FALSE(skv::wm::DesktopLock::HeldHere());
    {
        std::lock_guard lock(skv::wm::Lock());
        EXPECT_TRUE(skv::wm::DesktopLock::HeldHere());
        bool elsewhere = true;
        std::thread([&] { elsewhere = skv::wm::DesktopLock::HeldHere(); }).join();
        EXPECT_FALSE(elsewhere);
    }
    EXPECT_FALSE(skv::wm::DesktopLock::HeldHere());

    WNDCLASSW wc = {};
    wc.lpfnWndProc = LockCheckingProc;
    wc.lpszClassName = u"LockChecking";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND hwnd = CreateWindowExW(0, u"LockChecking", u"", WS_VISIBLE, 0, 30, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    SendMessageW(hwnd, WM_USER, 0, 0);
    PostMessageW(hwnd, WM_USER, 0, 0);
    InvalidateRect(hwnd, nullptr, TRUE);
    skv::wm::DispatchPending();
    std::thread sender([&] { SendMessageW(hwnd, WM_USER + 1, 0, 0); });
    skv::wm::RunModalLoop([] { return g_servedFromElsewhere.load(); });
    sender.join();
    DestroyWindow(hwnd);
    EXPECT_GE(g_procCalls.load(), 6);
    EXPECT_EQ(g_procCallsUnderLock.load(), 0);
}
