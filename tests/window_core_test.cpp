// Windows on one thread: creation and destruction, the order in which a queue gives out its
// messages, placement and visibility, text, the foreground window and the keyboard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "platform_testing.h"
#include "window_testing.h"

namespace {

// One message as it reached a window procedure. The parameters are kept as plain numbers, so
// anything they point to may be gone by the time a test looks.
struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Global because a window procedure has no way to the fixture. It needs no lock: procedures run on
// the thread that created the window, even for a send from another thread.
std::vector<Seen> g_seen;
std::vector<WINDOWPOS> g_positions;
// What RecordingProc answers to WM_CREATE; -1 makes the creation fail.
LRESULT g_createResult = 0;
// A copy of the structure from the latest WM_CREATE, so creating a child replaces what its parent
// left here.
CREATESTRUCTW g_create{};

// Picks the messages worth logging. Tests compare whole sequences, so a message added here can
// turn up in the expected lists of several tests; WM_WINDOWPOSCHANGED stays out because it has its
// own list.
bool Logged(UINT message) {
    switch (message) {
    case WM_CREATE:
    case WM_DESTROY:
    case WM_NCDESTROY:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_PAINT:
    case WM_CLOSE:
    case WM_COMMAND:
        return true;
    default:
        return message >= WM_USER;
    }
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Logged before it is handled, so messages that the handling itself sends come after their
    // cause.
    if (Logged(message)) g_seen.push_back({hwnd, message, wParam, lParam});
    switch (message) {
    case WM_CREATE:
        g_create = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
        return g_createResult;
    case WM_WINDOWPOSCHANGED:
        g_positions.push_back(*reinterpret_cast<const WINDOWPOS*>(lParam));
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void RegisterOnce() {
    // The initializer runs once in the process, however many tests call this; registering the same
    // class name a second time would fail.
    static bool done = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = u"CoreTest";
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(done);
}

// Gives each test empty logs and a registered class, and destroys the top-level windows that are
// left at the end, so that none takes part in the next test's focus or foreground order.
class WindowCore : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterOnce();
        g_seen.clear();
        g_positions.clear();
        g_createResult = 0;
    }
    void TearDown() override {
        // The list may hold nulls from failed creations and handles a test has already destroyed;
        // IsWindow sorts out both.
        for (HWND h : made_)
            if (IsWindow(h)) DestroyWindow(h);
        // Empties the queue once the windows are gone, so that no leftover message is retrieved by
        // the next test.
        skv::testing::DispatchPending();
        skv::testing::ClearFailures();
    }
    // Creates a top-level window and notes it for TearDown, even when the result is null. A style
    // of 0 gives a hidden one.
    HWND Top(DWORD style = WS_VISIBLE, const char16_t* title = u"Top") {
        HWND h = CreateWindowExW(0, u"CoreTest", title, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        made_.push_back(h);
        return h;
    }
    // The id travels in the menu parameter, as is usual for child windows. Children are not noted
    // for TearDown, since they go with their parent.
    HWND Child(HWND parent, int id, int x = 10, int y = 20, int w = 50, int h = 30) {
        return CreateWindowExW(0, u"CoreTest", u"", WS_CHILD | WS_VISIBLE, x, y, w, h, parent,
                               reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
    }
    // Filters the log by window but keeps the order of arrival.
    std::vector<UINT> MessagesTo(HWND h) const {
        std::vector<UINT> out;
        for (auto& s : g_seen)
            if (s.hwnd == h) out.push_back(s.message);
        return out;
    }
    std::vector<HWND> made_;
};

TEST_F(WindowCore, CreationPassesTheRealCreateStructAndChildrenGetTheirIds) {
    int param = 0;
    HWND top = CreateWindowExW(0, u"CoreTest", u"Title", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, nullptr, nullptr, &param);
    made_.push_back(top);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(top) & 1u, 0u) << "the low bit stays free for flags";
    EXPECT_EQ(g_create.lpCreateParams, &param);
    EXPECT_EQ(std::u16string(g_create.lpszName), u"Title");
    EXPECT_EQ(g_create.style, static_cast<LONG>(WS_VISIBLE));

    // This replaces the contents of g_create, so the checks of it below concern the child and no
    // longer the top window.
    HWND child = Child(top, 42);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetDlgCtrlID(child), 42);
    EXPECT_EQ(GetDlgItem(top, 42), child);
    EXPECT_EQ(GetDlgItem(top, 43), nullptr);
    EXPECT_EQ(GetParent(child), top);
    EXPECT_EQ(g_create.hwndParent, top);
    // The position in the structure is the one passed in, relative to the parent, not a place on
    // the screen.
    EXPECT_EQ(g_create.x, 10);
    EXPECT_EQ(g_create.cy, 30);
}

TEST_F(WindowCore, CreationFails) {
    g_createResult = -1;
    EXPECT_EQ(Top(), nullptr) << "-1 from WM_CREATE";
    // The caller got only a null, so the handle of the short-lived window has to come from the
    // log.
    auto messages = MessagesTo(g_seen.empty() ? nullptr : g_seen.front().hwnd);
    // A window that refuses WM_CREATE still gets both destruction messages, so a procedure must
    // cope with them even if its setup never finished.
    EXPECT_EQ(messages, (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    HWND failed = g_seen.front().hwnd;
    EXPECT_FALSE(IsWindow(failed));

    g_createResult = 0;
    g_seen.clear();
    // This failure comes before a window exists, unlike the one above, where WM_CREATE had already
    // been delivered.
    skv::testing::FailNext(skv::testing::Call::CreateWindowExW);
    EXPECT_EQ(Top(), nullptr) << "the failure hook";
    EXPECT_TRUE(g_seen.empty()) << "no procedure ran";
    EXPECT_NE(Top(), nullptr) << "only the next call fails";

    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateWindowExW(0, u"CoreTest", u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr)
        << "a child needs a parent";
}

TEST_F(WindowCore, DestroyGoesParentFirstThenChildrenAndInvalidatesEveryHandle) {
    HWND top = Top();
    HWND a = Child(top, 1);
    HWND b = Child(top, 2);
    HWND grandchild = Child(a, 3);
    g_seen.clear();
    ASSERT_TRUE(DestroyWindow(top));
    std::vector<std::pair<HWND, UINT>> order;
    for (auto& s : g_seen) order.emplace_back(s.hwnd, s.message);
    // WM_DESTROY goes down the tree and WM_NCDESTROY comes back up, one branch at a time: child a
    // and its grandchild are finished before b hears anything, and the top window's WM_NCDESTROY
    // is last.
    std::vector<std::pair<HWND, UINT>> expected{
        {top, WM_DESTROY},      {a, WM_DESTROY}, {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
        {a, WM_NCDESTROY},      {b, WM_DESTROY}, {b, WM_NCDESTROY},        {top, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    // A stale handle is harmless: a send gives 0, a post is refused, and neither reaches a
    // procedure.
    for (HWND h : {top, a, b, grandchild}) {
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 0);
        EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
    }
    EXPECT_FALSE(DestroyWindow(top));

    // A new window in the freed slot has a different handle.
    HWND again = Top();
    // Were the value reused, code still holding the old handle would reach the new window by
    // mistake.
    EXPECT_NE(again, top);
    EXPECT_FALSE(IsWindow(top));
}

TEST_F(WindowCore, OwnedWindowsGoBeforeTheirOwner) {
    HWND owner = Top();
    // Without WS_CHILD the parent argument names an owner instead. GetParent reports it for a
    // popup, and destroying the owner takes the popup along.
    HWND owned = CreateWindowExW(0, u"CoreTest", u"Owned", WS_VISIBLE | WS_POPUP, 20, 60, 100, 100, owner, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(GetParent(owned), owner);
    g_seen.clear();
    DestroyWindow(owner);
    ASSERT_GE(g_seen.size(), 2u);
    // The opposite of children: an owned window gets its WM_DESTROY before the owner gets its own.
    EXPECT_EQ(g_seen[0].hwnd, owned);
    EXPECT_EQ(g_seen[0].message, WM_DESTROY);
    EXPECT_FALSE(IsWindow(owned));
}

TEST_F(WindowCore, GetMessageGivesSendsThenPostsThenKeysThenPaint) {
    HWND top = Top();
    // Gets the first paint and other creation messages out of the way, so that only what is queued
    // below remains.
    skv::testing::DispatchPending();
    g_seen.clear();

    // Queued in the reverse of the expected order, paint first and send last, so that order of
    // arrival alone can't produce the right result.
    InvalidateRect(top, nullptr, TRUE);
    skv::testing::QueueKeyInput(WM_KEYDOWN, 'K');
    PostMessageW(top, WM_USER + 1, 0, 0);
    PostMessageW(top, WM_USER + 2, 0, 0);
    std::thread sender([top] { SendMessageW(top, WM_USER + 9, 0, 0); });
    // Waits up to about five seconds for the other thread's send to be pending. Without this,
    // GetMessageW might hand out the first post before the send had even arrived.
    for (int i = 0; i < 5000 && skv::testing::PendingSends() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(skv::testing::PendingSends(), 1);

    std::vector<UINT> retrieved;
    MSG msg;
    // Four rounds for five requests: the send is served inside GetMessageW and is never returned.
    // A fifth call could wait for good, as nothing would be left to retrieve.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        retrieved.push_back(msg.message);
        DispatchMessageW(&msg);
    }
    // The sender is free by now, since its send was answered during the first GetMessageW.
    sender.join();
    EXPECT_EQ(retrieved, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_KEYDOWN, WM_PAINT}));
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.front().message, WM_USER + 9u) << "the send is served before anything is returned";

    // The quit message makes GetMessageW return 0 and carries the exit code in wParam.
    PostQuitMessage(3);
    EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(WindowCore, SendOnTheSameThreadCallsTheProcedureAtOnce) {
    HWND top = Top();
    g_seen.clear();
    // Needs no message loop: on the window's own thread the procedure has already run when the
    // call returns.
    SendMessageW(top, WM_USER + 5, 7, 8);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].wParam, 7u);
    EXPECT_EQ(g_seen[0].lParam, 8);
}

TEST_F(WindowCore, PlacementInTheWorkAreaAndInTheParent) {
    HWND top = Top();
    RECT r;
    ASSERT_TRUE(GetWindowRect(top, &r));
    // The work area is 240 wide and starts 26 below the top of the screen, which leaves 320 - 26 =
    // 294 for the height.
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 26, 240, 320}));
    HWND child = Child(top, 1, 10, 20, 50, 30);
    GetWindowRect(child, &r);
    // Screen coordinates: the child's 10, 20 is added to its parent's 0, 26, giving 10, 46, and
    // the size of 50 by 30 leads to 60, 76.
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{10, 46, 60, 76}));
    GetClientRect(child, &r);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 50, 30}));

    g_positions.clear();
    // The new position is relative to the parent again: 6 below 26 is 32 on the screen, and 32 +
    // 40 = 72 is the bottom edge.
    MoveWindow(child, 5, 6, 70, 40, TRUE);
    GetWindowRect(child, &r);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{5, 32, 75, 72}));
    ASSERT_EQ(g_positions.size(), 1u);
    EXPECT_EQ(g_positions[0].hwnd, child);
    // WM_WINDOWPOSCHANGED tells a child's place relative to its parent, so y is 6 here but 32 in
    // the rectangle above.
    EXPECT_EQ((std::vector<int>{g_positions[0].x, g_positions[0].y, g_positions[0].cx, g_positions[0].cy}),
              (std::vector<int>{5, 6, 70, 40}));
    EXPECT_EQ(g_positions[0].flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW), 0u);

    g_positions.clear();
    MoveWindow(child, 5, 6, 70, 40, TRUE);
    EXPECT_TRUE(g_positions.empty()) << "nothing changed, nothing told";
}

TEST_F(WindowCore, WindowPosChangedTellsShowAndHide) {
    HWND top = Top(WS_VISIBLE);
    ASSERT_EQ(g_positions.size(), 1u) << "WS_VISIBLE at creation counts as shown";
    EXPECT_TRUE(g_positions[0].flags & SWP_SHOWWINDOW);
    EXPECT_EQ(g_positions[0].hwnd, top);

    struct Step {
        int command;
        bool visibleAfter;
        UINT flag;  // 0: no message at all
    };
    // The steps build on each other, each starting from the visibility the last one left. Asking
    // for the state the window is already in sends nothing.
    const Step steps[] = {
        {SW_HIDE, false, SWP_HIDEWINDOW},
        {SW_HIDE, false, 0},
        {SW_SHOW, true, SWP_SHOWWINDOW},
        {SW_SHOW, true, 0},
        {SW_SHOWNA, true, 0},
    };
    for (const Step& s : steps) {
        g_positions.clear();
        ShowWindow(top, s.command);
        EXPECT_EQ(IsWindowVisible(top) != FALSE, s.visibleAfter) << s.command;
        if (s.flag == 0) {
            EXPECT_TRUE(g_positions.empty()) << s.command;
        } else {
            ASSERT_EQ(g_positions.size(), 1u) << s.command;
            EXPECT_EQ(g_positions[0].flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW), s.flag) << s.command;
        }
    }

    HWND hidden = Top(0);
    EXPECT_FALSE(IsWindowVisible(hidden));
    g_positions.clear();
    // With SWP_NOMOVE and SWP_NOSIZE the four zeros are ignored, so this only shows the window,
    // and reports it just as ShowWindow does.
    SetWindowPos(hidden, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    ASSERT_EQ(g_positions.size(), 1u);
    EXPECT_TRUE(g_positions[0].flags & SWP_SHOWWINDOW);
    EXPECT_TRUE(IsWindowVisible(hidden));
}

TEST_F(WindowCore, TextThroughMessagesAndDialogItems) {
    HWND top = Top();
    HWND label = CreateWindowExW(0, u"STATIC", u"initial", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, top,
                                 reinterpret_cast<HMENU>(7), nullptr, nullptr);
    WCHAR buffer[16];
    EXPECT_EQ(GetDlgItemTextW(top, 7, buffer, 16), 7u);
    EXPECT_EQ(std::u16string(buffer), u"initial");
    EXPECT_TRUE(SetDlgItemTextW(top, 7, u"a longer text than fits"));
    // The label keeps all 23 characters; only the copies taken out of it are cut to the buffer.
    EXPECT_EQ(SendMessageW(label, WM_GETTEXTLENGTH, 0, 0), 23);
    // Room for five means four characters and the terminating zero, hence "a lo".
    EXPECT_EQ(GetDlgItemTextW(top, 7, buffer, 5), 4u) << "count includes the terminator";
    EXPECT_EQ(std::u16string(buffer), u"a lo");
    EXPECT_EQ(GetDlgItemTextW(top, 8, buffer, 16), 0u);
    // A missing item still empties the buffer, so the text of the earlier call can't be taken for
    // an answer.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_FALSE(SetDlgItemTextW(top, 8, u"x"));
    EXPECT_TRUE(SetWindowTextW(top, u"New title"));
    EXPECT_EQ(GetWindowTextW(top, buffer, 16), 9);
    EXPECT_EQ(std::u16string(buffer), u"New title");

    HFONT font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), font);
}

TEST_F(WindowCore, KeysGoToTheForegroundWindowsFocusUnlessDisabled) {
    HWND first = Top(WS_VISIBLE, u"First");
    HWND second = Top(WS_VISIBLE, u"Second");
    // The window created last comes to the foreground.
    EXPECT_EQ(GetForegroundWindow(), second);
    HWND child = Child(second, 5);
    skv::testing::DispatchPending();

    struct Case {
        const char* what;
        // Cases run in order and keep what earlier ones arranged: "enabled again" finds the focus
        // still on the child, where the case before it put it.
        std::function<void()> arrange;
        HWND expected;  // null: nobody gets the key
    };
    const Case cases[] = {
        {"the foreground window", [] {}, second},
        {"its focused child", [&] { SetFocus(child); }, child},
        {"focus elsewhere falls back to the foreground", [&] { SetFocus(first); }, second},
        {"a disabled window gets nothing", [&] { SetFocus(nullptr); EnableWindow(second, FALSE); }, nullptr},
        {"nor a child of one", [&] { SetFocus(child); }, nullptr},
        {"enabled again", [&] { EnableWindow(second, TRUE); }, child},
    };
    for (const Case& c : cases) {
        // Cleared after arranging, so that messages caused by the focus and enable calls are not
        // in the log.
        c.arrange();
        g_seen.clear();
        skv::testing::QueueKeyInput(WM_KEYDOWN, 'Z');
        skv::testing::DispatchPending();
        auto keys = std::count_if(g_seen.begin(), g_seen.end(), [](const Seen& s) { return s.message == WM_KEYDOWN; });
        if (c.expected) {
            ASSERT_EQ(keys, 1) << c.what;
            // The search can't come back empty here, since the assertion above found exactly one
            // such message.
            EXPECT_EQ(std::find_if(g_seen.begin(), g_seen.end(), [](const Seen& s) { return s.message == WM_KEYDOWN; })->hwnd,
                      c.expected)
                << c.what;
        } else {
            EXPECT_EQ(keys, 0) << c.what;
        }
    }

    ShowWindow(second, SW_HIDE);
    EXPECT_EQ(GetForegroundWindow(), first) << "hiding the foreground window brings the next forward";
}

TEST_F(WindowCore, DisplayInputLinesBecomeKeysWithTheRealCodes) {
    HWND top = Top();
    skv::testing::DispatchPending();
    struct Case {
        const char* line;
        std::vector<std::pair<UINT, WPARAM>> messages;
    };
    // A character, where there is one, falls between key down and key up. With Ctrl held, a letter
    // gives its place in the alphabet: A gives 1 and Q, the 17th, gives 0x11. An unknown name
    // gives no message at all.
    const Case cases[] = {
        {"ctrl+a",
         {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'A'}, {WM_CHAR, 1}, {WM_KEYUP, 'A'}, {WM_KEYUP, VK_CONTROL}}},
        {"ctrl+q",
         {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'Q'}, {WM_CHAR, 0x11}, {WM_KEYUP, 'Q'}, {WM_KEYUP, VK_CONTROL}}},
        {"enter", {{WM_KEYDOWN, VK_RETURN}, {WM_CHAR, '\r'}, {WM_KEYUP, VK_RETURN}}},
        {"escape", {{WM_KEYDOWN, VK_ESCAPE}, {WM_CHAR, 0x1B}, {WM_KEYUP, VK_ESCAPE}}},
        {"b", {{WM_KEYDOWN, 'B'}, {WM_CHAR, 'b'}, {WM_KEYUP, 'B'}}},
        {"7", {{WM_KEYDOWN, '7'}, {WM_CHAR, '7'}, {WM_KEYUP, '7'}}},
        {"space", {{WM_KEYDOWN, VK_SPACE}, {WM_CHAR, ' '}, {WM_KEYUP, VK_SPACE}}},
        {"no such key", {}},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        // Goes in as a line of display input, so the parsing of key names is tested along with the
        // messages it leads to.
        skv::testing::DisplayInputLine(c.line);
        skv::testing::DispatchPending();
        std::vector<std::pair<UINT, WPARAM>> got;
        for (auto& s : g_seen) {
            EXPECT_EQ(s.hwnd, top);
            got.emplace_back(s.message, s.wParam);
        }
        EXPECT_EQ(got, c.messages) << c.line;
    }
}

// The key state follows the keys as they are retrieved.
LRESULT CALLBACK KeyStateProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The key state is asked for while the message is being handled and stored in the wParam field
    // in place of the key. Only A is logged, so the press of Ctrl itself adds no entry.
    if (message == WM_KEYDOWN && wParam == 'A') g_seen.push_back({hwnd, message, static_cast<WPARAM>(GetKeyState(VK_CONTROL)), 0});
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(WindowCore, GetKeyStateKnowsCtrl) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = KeyStateProc;
    wc.lpszClassName = u"KeyStateTest";
    RegisterClassW(&wc);
    HWND top = CreateWindowExW(0, u"KeyStateTest", u"", WS_VISIBLE, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr,
                               nullptr, nullptr, nullptr);
    made_.push_back(top);
    // Both lines go in before any is dispatched. If the key state followed the input and not the
    // retrieval, Ctrl would already be up when the first A is handled.
    skv::testing::DisplayInputLine("ctrl+a");
    skv::testing::DisplayInputLine("a");
    skv::testing::DispatchPending();
    ASSERT_EQ(g_seen.size(), 2u);
    // The stored value is narrowed back to SHORT, where the high bit is the sign, so "down" reads
    // as a negative number.
    EXPECT_TRUE(static_cast<SHORT>(g_seen[0].wParam) < 0) << "high bit set while Ctrl is down";
    EXPECT_EQ(static_cast<SHORT>(g_seen[1].wParam), 0);
    EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
}

TEST_F(WindowCore, ShellInputsCloseAndHide) {
    HWND main = Top(WS_VISIBLE, u"Main");
    HWND other = Top(WS_VISIBLE, u"Other");
    skv::testing::DispatchPending();
    // Drops the messages and position changes of creation, so that the first position entry below
    // belongs to the hiding.
    g_seen.clear();
    g_positions.clear();
    // Acts on the foreground window, which is the one created last, while "close" below goes to
    // the first one created.
    skv::testing::DisplayInputLine("hide");
    skv::testing::DispatchPending();
    EXPECT_FALSE(IsWindowVisible(other)) << "the foreground window is hidden";
    ASSERT_FALSE(g_positions.empty());
    EXPECT_TRUE(g_positions[0].flags & SWP_HIDEWINDOW);

    skv::testing::DisplayInputLine("close");
    skv::testing::DispatchPending();
    std::vector<HWND> closed;
    for (auto& s : g_seen)
        if (s.message == WM_CLOSE) closed.push_back(s.hwnd);
    EXPECT_EQ(closed, std::vector<HWND>{main}) << "WM_CLOSE to the main window, the first top-level one";
}

TEST_F(WindowCore, TraceTellsWhatHappensToWindows) {
    char path[] = "/tmp/window_trace_XXXXXX";
    // Makes a fresh empty file and writes its name into the array. Only the name is needed, so the
    // descriptor is closed and the trace opens the file itself.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(skv::testing::TraceTo(path));
    HWND top = Top(WS_VISIBLE, u"Traced");
    // Created without WS_VISIBLE, so that its show line can only come from the ShowWindow call
    // below. The id of -1 checks that it is printed with its sign and not as a huge number.
    HWND label = CreateWindowExW(0, u"STATIC", u"x", WS_CHILD, 3, 4, 20, 10, top, reinterpret_cast<HMENU>(-1),
                                 nullptr, nullptr);
    SetWindowTextW(label, u"say \"hi\"");
    MoveWindow(label, 5, 6, 30, 12, TRUE);
    ShowWindow(label, SW_SHOW);
    ShowWindow(label, SW_HIDE);
    // Comes before the trace is stopped, as the destroy lines of both windows are expected in the
    // file.
    DestroyWindow(top);
    skv::testing::StopTrace();

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::remove(path);
    // Looks for a piece in any line, so neither the order of the lines nor additional ones between
    // them matter.
    auto has = [&](const std::string& piece) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(piece) != std::string::npos; });
    };
    // The trace prints handles as decimal numbers, so the expected text has to do the same.
    auto h = [](HWND w) { return std::to_string(reinterpret_cast<std::uintptr_t>(w)); };
    // Positions in the trace are screen coordinates: the label at 4 in a parent at 26 has y 30,
    // and after the move to 6 it has 32. The move line already carries the new title, with its
    // quotes escaped.
    const std::string expected[] = {
        "{\"ev\":\"window\",\"op\":\"create\",\"hwnd\":" + h(top) + ",\"parent\":0,\"id\":0,\"class\":\"CoreTest\",\"title\":\"Traced\",\"x\":0,\"y\":26,\"w\":240,\"h\":294,\"style\":268435456,\"exstyle\":0}",
        "\"op\":\"show\",\"hwnd\":" + h(top),
        "\"op\":\"foreground\",\"hwnd\":" + h(top),
        "\"op\":\"create\",\"hwnd\":" + h(label) + ",\"parent\":" + h(top) + ",\"id\":-1,\"class\":\"STATIC\",\"title\":\"x\",\"x\":3,\"y\":30,\"w\":20,\"h\":10",
        "{\"ev\":\"settext\",\"hwnd\":" + h(label) + ",\"id\":-1,\"text\":\"say \\\"hi\\\"\"}",
        "\"op\":\"move\",\"hwnd\":" + h(label) + ",\"parent\":" + h(top) + ",\"id\":-1,\"class\":\"STATIC\",\"title\":\"say \\\"hi\\\"\",\"x\":5,\"y\":32,\"w\":30,\"h\":12}",
        "\"op\":\"show\",\"hwnd\":" + h(label),
        "\"op\":\"hide\",\"hwnd\":" + h(label),
        "\"op\":\"destroy\",\"hwnd\":" + h(top),
        "\"op\":\"destroy\",\"hwnd\":" + h(label),
    };
    for (const auto& e : expected) EXPECT_TRUE(has(e)) << e;
}

TEST_F(WindowCore, IsDialogMessageTurnsEnterAndEscapeIntoCommands) {
    HWND dialog = Top(WS_VISIBLE, u"Dialog");
    HWND item = Child(dialog, 9);
    HWND elsewhere = Top(WS_VISIBLE, u"Elsewhere");
    struct Case {
        UINT message;
        WPARAM key;
        HWND to;
        BOOL taken;
        std::vector<std::pair<HWND, UINT>> seen;  // what reached the procedures
    };
    // Enter and Escape reach the dialog as commands even when the key was meant for a child. The
    // carriage return is taken and dropped, and an ordinary key is passed on to its own window. A
    // message for a window outside the dialog is left alone, for the caller to dispatch.
    const Case cases[] = {
        {WM_KEYDOWN, VK_RETURN, item, TRUE, {{dialog, WM_COMMAND}}},
        {WM_KEYDOWN, VK_ESCAPE, dialog, TRUE, {{dialog, WM_COMMAND}}},
        {WM_CHAR, '\r', item, TRUE, {}},
        {WM_KEYDOWN, 'A', item, TRUE, {{item, WM_KEYDOWN}}},
        {WM_KEYDOWN, VK_RETURN, elsewhere, FALSE, {}},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        // Built by hand and passed in directly, so neither the queue nor the focus has a say in
        // which window the key is for.
        MSG msg{c.to, c.message, c.key, 1, 0, {0, 0}};
        EXPECT_EQ(IsDialogMessageW(dialog, &msg), c.taken) << c.message << " " << c.key;
        std::vector<std::pair<HWND, UINT>> seen;
        std::vector<WPARAM> commands;
        for (auto& s : g_seen) {
            seen.emplace_back(s.hwnd, s.message);
            if (s.message == WM_COMMAND) commands.push_back(s.wParam);
        }
        EXPECT_EQ(seen, c.seen) << c.message << " " << c.key;
        if (!commands.empty()) {
            // The command number is in wParam: IDOK for Enter, IDCANCEL for Escape.
            EXPECT_EQ(commands[0], static_cast<WPARAM>(c.key == VK_RETURN ? IDOK : IDCANCEL));
        }
    }
}

}  // namespace
