// The per-packet road allocates nothing once warm: a cross-thread send served by the UI thread,
// and a label whose text changes and repaints.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform.h"
#include "allocation_counter.h"
#include "window_testing.h"


namespace {

constexpr UINT kShow = WM_USER + 1;  // wParam: the text for the label

HWND g_label = nullptr;
// Counted on the window's thread but reset and read on the sending thread, hence atomic.
std::atomic<int> g_paints{0};

LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kShow:
        SetDlgItemTextW(hwnd, 1, reinterpret_cast<LPCWSTR>(wParam));
        return 0;
    case WM_CTLCOLORSTATIC:
        // A static control asks its parent for colours when it paints, so counting these requests
        // counts the label's repaints.
        ++g_paints;
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 255, 0));
        return reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

TEST(PacketRoad, SendsAndLabelRepaintsAllocateNothingOnceWarm) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PanelProc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = u"AllocPanel";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND panel = CreateWindowExW(0, u"AllocPanel", u"Panel", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    g_label = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 50, 240, 20, panel,
                              reinterpret_cast<HMENU>(1), nullptr, nullptr);
    ASSERT_NE(g_label, nullptr);
    skv::testing::DispatchPending();  // the first paint of everything, navigation bar included

    // Neighbouring texts differ, so each send really changes the label and gives it a reason to
    // repaint.
    static const char16_t* const kTexts[] = {u"12:00:01", u"12:00:02", u"12:00:03", u"12:00:04"};
    // Starts at -1 so that a measurement that never took place can't pass for zero allocations.
    std::atomic<long> duringSends{-1};
    std::atomic<int> paints{0};
    // Each send blocks until the window's thread has handled it, so this must run beside the
    // message loop below and not before it.
    std::thread reader([&] {
        // Warm: the first rounds fill caches (glyphs, device contexts, queues).
        for (int i = 0; i < 200; ++i) SendMessageW(panel, kShow, reinterpret_cast<WPARAM>(kTexts[i % 4]), 0);
        long long before = AllocationsSoFar();
        // Drops the paints of the warm-up, so that the final check proves repaints within the
        // measured rounds.
        g_paints = 0;
        for (int i = 0; i < 400; ++i) SendMessageW(panel, kShow, reinterpret_cast<WPARAM>(kTexts[i % 4]), 0);
        // Taken before the post below, whose own cost is not part of the measurement.
        duringSends = static_cast<long>(AllocationsSoFar() - before);
        paints = g_paints.load();
        // Ends the loop: DefWindowProcW answers WM_CLOSE by destroying the panel, WM_DESTROY posts
        // the quit message, and GetMessageW returns 0.
        PostMessageW(panel, WM_CLOSE, 0, 0);
    });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
    reader.join();
    EXPECT_EQ(duringSends.load(), 0) << "allocations over 400 sends and their repaints";
    EXPECT_GT(paints.load(), 0) << "the label did repaint meanwhile";
}

}  // namespace
