// A day of data at full speed: 86,400 seconds, each a primary and a supplemental timing packet,
// through a pseudo-terminal into the real port, reader thread, window procedure and labels.
// Every second reaches the clock labels in order, no packet is lost, and the process's resident
// memory stays where it was once the run had settled.
//
// Not a *_mt_test: under ThreadSanitizer a day takes too long; the other two builds run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "display/labels.h"
#include "harness/e2e.h"
#include "link/link.h"
#include "platform_testing.h"
#include "protocol/messages.h"
#include "pseudo_terminal.h"

namespace {

constexpr int kSeconds = 86400;
constexpr int kSettled = kSeconds / 10;  // memory is measured from here on

// Resident pages, read without allocating (the reading runs inside the window procedure).
long ResidentKb() {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = 0;
    long size = 0, resident = 0;
    if (std::sscanf(text, "%ld %ld", &size, &resident) != 2) return -1;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Tally {
    std::atomic<int> primaries{0};
    std::atomic<int> supplementals{0};
    std::atomic<int> wrongSeconds{0};  // a second shown out of turn, or not shown
    std::atomic<int> firstWrong{-1};
    std::atomic<long> settledKb{0};
    std::atomic<long> finalKb{0};
    std::mutex mutex;
    std::condition_variable done;
} g_tally;

bool LabelIs(HWND hwnd, int id, int value) {
    WCHAR text[16];
    GetDlgItemTextW(hwnd, id, text, 16);
    return text[0] == u'0' + value / 10 && text[1] == u'0' + value % 10 && text[2] == 0;
}

LRESULT CALLBACK Counting(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = MainWndProc(hwnd, message, wParam, lParam);
    if (message == WM_PRIMARY_TIMING) {
        int second = g_tally.primaries.load();
        if (!LabelIs(hwnd, LBL_HOURS, second / 3600) || !LabelIs(hwnd, LBL_MINUTES, second / 60 % 60) ||
            !LabelIs(hwnd, LBL_SECONDS, second % 60)) {
            if (g_tally.wrongSeconds.fetch_add(1) == 0) g_tally.firstWrong.store(second);
        }
        g_tally.primaries.store(second + 1);
        if (second + 1 == kSettled) g_tally.settledKb.store(ResidentKb());
    } else if (message == WM_SUPPLEMENTAL_TIMING) {
        if (g_tally.supplementals.fetch_add(1) + 1 == kSeconds) {
            g_tally.finalKb.store(ResidentKb());
            std::lock_guard lock(g_tally.mutex);
            g_tally.done.notify_all();
        }
    }
    return result;
}

std::vector<std::uint8_t> ADayOfData() {
    std::vector<std::uint8_t> day;
    day.reserve(static_cast<std::size_t>(kSeconds) * 100);
    for (int s = 0; s < kSeconds; ++s) {
        auto primary = e2e::Primary({2024, 3, 5, s / 3600, s / 60 % 60, s % 60, true});
        e2e::SupplementalFields f;
        f.mode = s % 7;
        f.temperature = 40.0f + static_cast<float>(s % 100) / 10.0f;
        f.pps = static_cast<float>(s % 17) - 8.0f;
        auto supplemental = e2e::Supplemental(f);
        day.insert(day.end(), primary.begin(), primary.end());
        day.insert(day.end(), supplemental.begin(), supplemental.end());
    }
    return day;
}

TEST(Soak, ADayAtFullSpeedShowsEverySecondLosesNothingAndHoldsItsMemory) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    skv::testing::SetPortPath(1, pty.path());
    skv::testing::UseVirtualClock(SYSTEMTIME{2024, 3, 2, 5, 0, 0, 0, 0}, true);
    const std::vector<std::uint8_t> day = ADayOfData();

    HWND hwnd = nullptr;
    std::mutex startMutex;
    std::condition_variable started;
    bool ready = false;
    int opened = 0;
    std::thread ui([&] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Counting;
        wc.hbrBackground = g_hBlackBrush;
        wc.lpszClassName = u"SoakMain";
        RegisterClassW(&wc);
        HWND created = CreateWindowExW(0, u"SoakMain", u"Skelvorin", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                       CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, NULL, NULL);
        int ok = created ? OpenReceiverPort(created) : 0;
        {
            std::lock_guard lock(startMutex);
            hwnd = created;
            opened = ok;
            ready = true;
        }
        started.notify_all();
        if (!ok) return;
        MSG msg;
        while (GetMessageW(&msg, NULL, 0, 0) > 0) DispatchMessageW(&msg);
    });
    {
        std::unique_lock lock(startMutex);
        started.wait(lock, [&] { return ready; });
    }
    ASSERT_EQ(opened, 1);

    for (std::size_t at = 0; at < day.size(); at += 4096)
        ASSERT_TRUE(pty.Send(day.data() + at, std::min<std::size_t>(4096, day.size() - at)));
    {
        // Generous: the point is what arrives, not how fast.
        std::unique_lock lock(g_tally.mutex);
        g_tally.done.wait_for(lock, std::chrono::minutes(15), [] { return g_tally.supplementals.load() >= kSeconds; });
    }
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    ui.join();
    skv::testing::SetPortPath(1, "");

    EXPECT_EQ(g_tally.primaries.load(), kSeconds);
    EXPECT_EQ(g_tally.supplementals.load(), kSeconds);
    EXPECT_EQ(g_tally.wrongSeconds.load(), 0) << "first at second " << g_tally.firstWrong.load();
    EXPECT_EQ(skv::testing::TakeDebugOutput(), u"") << "a clean stream gives no diagnostics";
    const long settled = g_tally.settledKb.load(), final = g_tally.finalKb.load();
    ASSERT_GT(settled, 0);
    // A leak of even a few bytes a packet would add megabytes over the 155,520 packets after
    // the settling point.
    EXPECT_LT(final - settled, 1024) << "kB resident: " << settled << " then " << final;
    std::printf("resident %ld kB after %d seconds, %ld kB after the day\n", settled, kSettled, final);
}

}  // namespace
