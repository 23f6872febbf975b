// The main window procedure and start-up, on the test's own thread.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/resource.h"
#include "display/labels.h"
#include "gdi_testing.h"
#include "link/link.h"
#include "platform_testing.h"
#include "window_testing.h"

namespace {

// Drives MainWndProc through a real window and checks which messages it sends, when the window
// ends and what is painted between the labels; the last two tests run SetUpMainWindow instead.
// Recording is the window class's procedure and logs a message in g_seen before handing it to
// MainWndProc, so a message sent from inside another one comes after its cause. The fixture
// creates the window, dispatches what creation queued and then clears the log, so a test sees just
// its own messages. The log, g_activateInfo and g_stopReader are process-wide, which is why the
// fixture resets them around its tests.
struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Message> g_seen;
// Copy of g_activateInfo as WM_CREATE left it, so that later messages cannot blur what the test
// compares.
BYTE g_activateAfterCreate[sizeof(SHACTIVATEINFO)];

LRESULT CALLBACK Recording(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_seen.push_back({message, wParam, lParam});
    LRESULT result = MainWndProc(hwnd, message, wParam, lParam);
    if (message == WM_CREATE) std::memcpy(g_activateAfterCreate, &g_activateInfo, sizeof g_activateInfo);
    return result;
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // A static, so the class is registered once per process: a second RegisterClassW with the
        // same name would fail.
        static const ATOM atom = [] {
            WNDCLASSW wc = {};
            wc.style = CS_HREDRAW | CS_VREDRAW;
            wc.lpfnWndProc = Recording;
            wc.hbrBackground = g_hBlackBrush;
            wc.lpszClassName = u"MainWindowUnderTest";
            return RegisterClassW(&wc);
        }();
        (void)atom;
        // Filled with a non-zero pattern before the window exists, because WM_CREATE runs inside
        // CreateWindowExW. A byte the handler leaves alone then shows as 0xA5 and cannot pass for
        // a cleared one.
        std::memset(static_cast<void*>(&g_activateInfo), 0xA5, sizeof g_activateInfo);
        hwnd = CreateWindowExW(0, u"MainWindowUnderTest", u"Skelvorin", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, NULL, NULL);
        ASSERT_NE(hwnd, nullptr);
        skv::testing::DispatchPending();
        g_seen.clear();
    }
    void TearDown() override {
        // Several tests end with the window already destroyed.
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        skv::testing::DispatchPending();
        g_stopReader = 0;
    }
    // The messages seen since the last call, of the kinds asked for.
    std::vector<Message> Seen(std::initializer_list<UINT> kinds) {
        std::vector<Message> out;
        for (const auto& s : g_seen)
            for (UINT k : kinds)
                if (s.message == k) out.push_back(s);
        // The whole log goes, including kinds that were not asked for, so a second call cannot
        // find them either.
        g_seen.clear();
        return out;
    }
    HWND hwnd = nullptr;
};

}  // namespace

TEST_F(MainWindow, CreateClearsTheActivationRecordAndSetsItsSize) {
    SHACTIVATEINFO expected = {};
    expected.cbSize = 12;
    EXPECT_EQ(std::memcmp(g_activateAfterCreate, &expected, sizeof expected), 0);
    EXPECT_NE(GetDlgItem(hwnd, LBL_MINOR_ALARMS), nullptr);
}

TEST_F(MainWindow, OkReportsDeactivationThenClosesAndStops) {
    // As the accelerator sends it: notification code 1 in the high word.
    EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, 1), 0), 0);
    auto seen = Seen({WM_ACTIVATE, WM_CLOSE, WM_DESTROY});
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_ACTIVATE));
    EXPECT_EQ(LOWORD(seen[0].wParam), WA_INACTIVE);
    EXPECT_EQ(seen[0].lParam, reinterpret_cast<LPARAM>(hwnd));
    EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_CLOSE));
    // Taken from the end and not as seen[2], since closing an active window can bring further
    // WM_ACTIVATE messages in between.
    EXPECT_EQ(seen.back().message, static_cast<UINT>(WM_DESTROY));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(g_stopReader.load(), 1);
}

TEST_F(MainWindow, OnlyAHidingPositionChangeEndsTheWindow) {
    struct Case {
        const char* what;
        UINT flags;
        bool ends;
    };
    // The hiding case must stay last, as it destroys the window the others use.
    const Case cases[] = {
        {"move", SWP_NOSIZE | SWP_NOZORDER, false},
        {"resize", SWP_NOMOVE | SWP_NOZORDER, false},
        {"z-order", SWP_NOMOVE | SWP_NOSIZE, false},
        {"show", SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE, false},
        {"hide", SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sent straight to the procedure with the same position and size in each case, so the
        // flags alone decide the outcome.
        WINDOWPOS pos = {hwnd, NULL, 0, 26, 240, 294, c.flags};
        EXPECT_EQ(SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos)), 0);
        EXPECT_EQ(IsWindow(hwnd), c.ends ? FALSE : TRUE);
    }
}

TEST_F(MainWindow, HidingOrMovingThroughThePlatform) {
    MoveWindow(hwnd, 0, 30, 200, 200, TRUE);
    skv::testing::DispatchPending();
    EXPECT_TRUE(IsWindow(hwnd));
    ShowWindow(hwnd, SW_HIDE);
    skv::testing::DispatchPending();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(Seen({WM_DESTROY}).empty());
}

TEST_F(MainWindow, OtherCommandsChangeNothingAndGoToTheDefaultProcedure) {
    for (WORD id : {WORD{IDCANCEL}, WORD{0}, WORD{40004}, WORD{IDM_ABOUT - 1}, WORD{IDM_ABOUT + 1}}) {
        for (WORD code : {WORD{0}, WORD{1}}) {
            SCOPED_TRACE(testing::Message() << "id " << id << ", code " << code);
            // Recording is on just around the send, so a count of one means that the command
            // itself reached the default procedure and nothing else did.
            skv::testing::RecordDefaultCalls(true);
            WPARAM wParam = MAKEWPARAM(id, code);
            SendMessageW(hwnd, WM_COMMAND, wParam, 0);
            auto calls = skv::testing::TakeDefaultCalls();
            skv::testing::RecordDefaultCalls(false);
            EXPECT_TRUE(IsWindow(hwnd));
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].hwnd, hwnd);
            EXPECT_EQ(calls[0].message, UINT(WM_COMMAND));
            EXPECT_EQ(calls[0].wParam, wParam);
        }
    }
    EXPECT_TRUE(Seen({WM_CLOSE, WM_DESTROY, WM_ACTIVATE}).empty());
    EXPECT_EQ(GetForegroundWindow(), hwnd) << "no About box came up";
}

TEST_F(MainWindow, SurfaceIsBlackBetweenTheLabels) {
    InvalidateRect(hwnd, NULL, TRUE);
    UpdateWindow(hwnd);
    skv::testing::DispatchPending();
    RECT r;
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    // Left of the clock, between the status lines and the captions, right of the values.
    const POINT gaps[] = {{5, 5}, {120, 75}, {120, 150}, {20, 200}, {220, 270}, {120, 288}};
    for (POINT p : gaps)
        EXPECT_EQ(skv::testing::ScreenPixel(r.left + p.x, r.top + p.y), 0x000000u) << p.x << "," << p.y;
}

TEST(StartUp, FailedWindowCreationEndsQuietly) {
    // Drops boxes left by earlier tests, which would otherwise count against this one.
    skv::testing::TakeMessageBoxes();
    skv::testing::FailNext(skv::testing::Call::CreateWindowExW);
    EXPECT_EQ(SetUpMainWindow(NULL, SW_SHOW), FALSE);
    EXPECT_TRUE(skv::testing::TakeMessageBoxes().empty());
    EXPECT_EQ(g_hPort.load(), nullptr);
    skv::testing::ClearFailures();
}

TEST(StartUp, MissingPortShowsTheBoxOverTheNewWindowAndDestroysIt) {
    skv::testing::TakeMessageBoxes();
    skv::testing::SetPortPath(1, "/nonexistent/skelvorin-port");
    EXPECT_EQ(SetUpMainWindow(NULL, SW_SHOW), FALSE);
    skv::testing::SetPortPath(1, "");
    auto boxes = skv::testing::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"COM1:");
    // Must stop here on null: IsWindow(NULL) is FALSE too, so the next check would pass without
    // any window.
    ASSERT_NE(boxes[0].owner, nullptr);
    EXPECT_FALSE(IsWindow(boxes[0].owner)) << "the window is destroyed after the box";
    EXPECT_EQ(g_stopReader.load(), 1);
    // There is no fixture to clean up here, so the test empties the queue and resets the flag
    // itself.
    skv::testing::DispatchPending();
    g_stopReader = 0;
}
