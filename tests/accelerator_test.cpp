// TranslateAcceleratorW on the tests' own table (data/resources_test.rc), with keys that go
// through the message queue as the display delivers them, so the key state is the real one.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "data/resources_test_ids.h"
#include "platform.h"
#include "window/wm.h"

namespace {

// One WM_COMMAND as it arrived. The window is kept too, so that a test can tell which of two
// windows got it.
struct Command {
    HWND hwnd;
    WPARAM wParam;
    LPARAM lParam;
};
// Global because the window procedure has no way to the fixture. Every window of the class adds to
// it, so it is emptied before each check that counts commands.
std::vector<Command> g_commands;

// Records commands and leaves everything else to the default procedure. Press never dispatches a
// message, so a command gets here only if TranslateAcceleratorW sends it to the window itself,
// before it returns.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        g_commands.push_back({hwnd, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class Accelerators : public ::testing::Test {
protected:
    void SetUp() override {
        // The class outlives a single test and registering its name twice would fail, so this runs
        // once in the process and later tests reuse the result.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = RecordingProc;
            wc.lpszClassName = u"AcceleratorTest";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        hwnd_ = CreateWindowExW(0, u"AcceleratorTest", u"Keys", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        // Queued keys go to the window with the focus, and Press expects every message to carry
        // hwnd_.
        SetForegroundWindow(hwnd_);
        table_ = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDR_TEST_ACCEL));
        ASSERT_NE(table_, nullptr);
        g_commands.clear();
    }
    void TearDown() override {
        // TearDown also runs after an assertion in SetUp has failed, when there may be no window
        // to destroy.
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    }

    // Holds the modifiers, sends the message, lets the modifiers go; every message is taken
    // from the queue and offered to TranslateAcceleratorW as the program's loop does. Returns
    // what it said for `message`; it must say nothing for the modifiers themselves.
    int Press(std::initializer_list<WPARAM> modifiers, UINT message, WPARAM key, HWND target = nullptr) {
        // Alt goes down and up as a system key, the other modifiers as ordinary ones.
        for (WPARAM m : modifiers) skv::wm::QueueKey(m == VK_MENU ? WM_SYSKEYDOWN : WM_KEYDOWN, m, 0);
        skv::wm::QueueKey(message, key, 0);
        for (WPARAM m : modifiers) skv::wm::QueueKey(m == VK_MENU ? WM_SYSKEYUP : WM_KEYUP, m, 0);
        int result = 0;
        // Each modifier gives two messages and the key one: Ctrl+Shift+S makes 2 * 2 + 1 = 5.
        // Taking fewer would leave messages for the next Press, and asking for more would block in
        // GetMessageW.
        for (std::size_t i = 0; i < 2 * modifiers.size() + 1; ++i) {
            MSG msg{};
            EXPECT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
            EXPECT_EQ(msg.hwnd, hwnd_);
            // A target changes only the window handed to the translation; the message still names
            // hwnd_.
            int translated = TranslateAcceleratorW(target ? target : msg.hwnd, table_, &msg);
            // Both parts are needed to tell the key from a modifier: in "Ctrl+A let go" the
            // releases of A and of Ctrl are both WM_KEYUP and differ only in the key.
            if (msg.message == message && msg.wParam == key)
                result = translated;
            else
                EXPECT_EQ(translated, 0) << "modifier " << msg.wParam;
        }
        return result;
    }

    HWND hwnd_ = nullptr;
    HACCEL table_ = nullptr;
};

TEST_F(Accelerators, KeysModifiersAndEntries) {
    struct Case {
        const char* what;
        std::initializer_list<WPARAM> modifiers;
        UINT message;
        WPARAM key;
        WORD command;  // 0: no match
    };
    // Matches stand beside near misses that differ in one respect, such as a modifier too many or
    // too few, a release instead of a press, or a character instead of a virtual key. A new table
    // entry should bring its near misses along.
    const Case cases[] = {
        {"Ctrl+A", {VK_CONTROL}, WM_KEYDOWN, 'A', IDM_ONE},
        {"A alone", {}, WM_KEYDOWN, 'A', 0},
        {"Ctrl+Shift+A: modifiers match exactly", {VK_CONTROL, VK_SHIFT}, WM_KEYDOWN, 'A', 0},
        {"Ctrl+Alt+A", {VK_CONTROL, VK_MENU}, WM_SYSKEYDOWN, 'A', 0},
        {"Ctrl+A let go", {VK_CONTROL}, WM_KEYUP, 'A', 0},
        {"F1, no modifier", {}, WM_KEYDOWN, VK_F1, IDM_HELP},
        {"Ctrl+F1", {VK_CONTROL}, WM_KEYDOWN, VK_F1, 0},
        {"Ctrl+Shift+S", {VK_CONTROL, VK_SHIFT}, WM_KEYDOWN, 'S', IDM_SHIFTED},
        {"Ctrl+S lacks Shift", {VK_CONTROL}, WM_KEYDOWN, 'S', 0},
        {"Alt+Enter, a system key", {VK_MENU}, WM_SYSKEYDOWN, VK_RETURN, IDM_ALT},
        {"Enter without Alt", {}, WM_KEYDOWN, VK_RETURN, 0},
        {"Ctrl+Q, the last entry", {VK_CONTROL}, WM_KEYDOWN, 'Q', IDOK},
        {"character x", {}, WM_CHAR, 'x', IDM_CHAR},
        {"character X is another", {}, WM_CHAR, 'X', 0},
        {"Alt with character x", {VK_MENU}, WM_CHAR, 'x', 0},
        {"key X is not the character", {}, WM_KEYDOWN, 'X', 0},
        {"character A is not the virtual key", {VK_CONTROL}, WM_CHAR, 'A', 0},
    };
    for (const auto& c : cases) {
        g_commands.clear();
        int result = Press(c.modifiers, c.message, c.key);
        // No match means both a zero result and no command sent; either one alone could hide a
        // mistake.
        if (c.command == 0) {
            EXPECT_EQ(result, 0) << c.what;
            EXPECT_TRUE(g_commands.empty()) << c.what;
            continue;
        }
        EXPECT_NE(result, 0) << c.what;
        // Stops the test here if the count is wrong, since the lines below read element 0.
        ASSERT_EQ(g_commands.size(), 1u) << c.what;
        EXPECT_EQ(g_commands[0].hwnd, hwnd_) << c.what;
        // The high word 1 marks a command from an accelerator, where a menu gives 0: IDOK, which
        // is 1, arrives as 0x00010001. No control sent it, so lParam is 0.
        EXPECT_EQ(g_commands[0].wParam, MAKEWPARAM(c.command, 1)) << c.what;
        EXPECT_EQ(g_commands[0].lParam, 0) << c.what;
    }
}

TEST_F(Accelerators, TheCommandGoesToTheWindowGiven) {
    // Made without WS_VISIBLE, so that the keys still arrive at hwnd_ and only the translation is
    // pointed at this window.
    HWND other = CreateWindowExW(0, u"AcceleratorTest", u"Other", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(Press({VK_CONTROL}, WM_KEYDOWN, 'A', other), 0);
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].hwnd, other);
    DestroyWindow(other);
}

TEST_F(Accelerators, NothingWithoutATableAWindowOrAKey) {
    MSG keyDown{hwnd_, WM_KEYDOWN, VK_F1, 0, 0, {0, 0}};
    // Shows first that this message does translate, so each zero below comes from the one argument
    // that was changed.
    ASSERT_NE(TranslateAcceleratorW(hwnd_, table_, &keyDown), 0) << "the message matches";
    // Drops the command just sent, so that the check for an empty list further down covers the
    // refusals alone.
    g_commands.clear();

    // Not null, yet no handle that LoadAcceleratorsW gave here, so a check for null alone would
    // not turn it away.
    HACCEL bogus = reinterpret_cast<HACCEL>(static_cast<std::uintptr_t>(0x92710002));
    EXPECT_EQ(TranslateAcceleratorW(hwnd_, nullptr, &keyDown), 0);
    EXPECT_EQ(TranslateAcceleratorW(hwnd_, bogus, &keyDown), 0);
    EXPECT_EQ(TranslateAcceleratorW(nullptr, table_, &keyDown), 0);
    EXPECT_EQ(TranslateAcceleratorW(hwnd_, table_, nullptr), 0);
    // The key stays F1, which the table has, so only the kind of message can be what stops the
    // match.
    for (UINT message : {WM_KEYUP, WM_SYSKEYUP, WM_PAINT, WM_USER, WM_COMMAND}) {
        MSG other{hwnd_, message, VK_F1, 0, 0, {0, 0}};
        EXPECT_EQ(TranslateAcceleratorW(hwnd_, table_, &other), 0) << message;
    }
    HWND gone = CreateWindowExW(0, u"AcceleratorTest", u"Gone", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The variable keeps its old value, so the call gets a stale handle, not a null one.
    DestroyWindow(gone);
    EXPECT_EQ(TranslateAcceleratorW(gone, table_, &keyDown), 0) << "a destroyed window";
    EXPECT_TRUE(g_commands.empty());

    // A failed load gives null, both for an id that finds no table and for one that names another
    // kind of resource.
    EXPECT_EQ(LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(999)), nullptr);
    EXPECT_EQ(LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE)), nullptr) << "a dialog is no table";
}

}  // namespace
