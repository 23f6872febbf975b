/*
 * Checks MessageBoxW in two modes: headless, where it answers IDOK at once and leaves a stderr
 * line, a record and a trace entry, and modal, where it waits for the user. A modal call blocks
 * the test, so the test acts from inside it: it stores a closure in g_act, posts WM_ACT to the
 * owner and then calls MessageBoxW, whose loop delivers the message to OwnerProc, which runs the
 * closure. The closure inspects the box and has to dismiss it, or the call would never return.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_testing.h"
#include "gdi_testing.h"
#include "platform.h"
#include "platform_testing.h"

namespace {

constexpr UINT WM_ACT = WM_USER + 200;

// Run by OwnerProc on WM_ACT. The closures stored here refer to locals of the running test, so
// TearDown empties it.
std::function<void()> g_act;
// Key messages that reached the owner, by message number and not by key; a modal box should leave
// it empty.
std::vector<UINT> g_ownerKeys;

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ACT:
            if (g_act) g_act();
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            g_ownerKeys.push_back(message);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A static initialiser runs once per process, so later tests reuse the class; registering
        // the same name a second time would fail.
        static bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = OwnerProc;
            wc.lpszClassName = u"MessageBoxTestOwner";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        owner_ = CreateWindowExW(0, u"MessageBoxTestOwner", u"Owner", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
        // Drains boxes recorded by earlier tests, so that the counts below start from zero.
        skv::testing::TakeMessageBoxes();
        g_ownerKeys.clear();
    }
    void TearDown() override {
        // The mode outlives the fixture, so it goes back to headless for whatever test runs next.
        skv::testing::UseModalMessageBoxes(false);
        g_act = nullptr;
        if (IsWindow(owner_)) DestroyWindow(owner_);
    }
    HWND owner_ = nullptr;
};

TEST_F(MessageBoxTest, HeadlessBoxWritesOneLineAndReturnsAtOnce) {
    // A writable array, because mkstemp replaces the X's in place with the name it chose.
    char path[] = "/tmp/skv-msgbox-trace-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(skv::testing::TraceTo(path));

    struct Case {
        const char16_t* text;
        const char16_t* caption;
        UINT type;
        const char* line;
        const char* traced;
    };
    // The line is caption, colon, space, text and a line end; a line feed inside the text becomes
    // a space, so "two\nlines" still gives one line. The traced type is the decimal flag value:
    // MB_ICONERROR is 0x10, hence 16.
    const Case cases[] = {
        {u"Could not open serial port", u"COM1:", MB_ICONERROR, "COM1: Could not open serial port\n",
         R"("ev":"msgbox","text":"Could not open serial port","caption":"COM1:","type":16)"},
        {u"Unable to set the time-out parameters", u"Error", MB_OK, "Error: Unable to set the time-out parameters\n",
         R"("text":"Unable to set the time-out parameters","caption":"Error","type":0)"},
        {u"two\nlines", u"Caption", MB_OK, "Caption: two lines\n", R"("caption":"Caption","type":0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxW(owner_, c.text, c.caption, c.type), IDOK);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        // Taking the records in each round empties the list, which is why the size is 1 every time
        // and not 1, 2, 3.
        auto shown = skv::testing::TakeMessageBoxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].caption, c.caption);
        EXPECT_EQ(shown[0].type, c.type);
        EXPECT_EQ(shown[0].owner, owner_);
    }
    // Tracing ends before the file is read back, and the file is unlinked once its contents are in
    // memory.
    skv::testing::StopTrace();
    std::ifstream in(path);
    std::stringstream trace;
    trace << in.rdbuf();
    unlink(path);
    for (const Case& c : cases) EXPECT_NE(trace.str().find(c.traced), std::string::npos) << c.traced;
    // Nothing was made or disabled for a box nobody sees.
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(GetForegroundWindow(), owner_);
}

TEST_F(MessageBoxTest, ModalBoxWaitsForTheUserAndKeepsKeysFromTheOwner) {
    skv::testing::UseModalMessageBoxes(true);
    struct Case {
        const char* name;
        std::function<void(HWND box)> dismiss;
    };
    const Case cases[] = {
        {"enter", [](HWND) { skv::testing::TypeKey(VK_RETURN); }},
        {"escape", [](HWND) { skv::testing::TypeKey(VK_ESCAPE); }},
        {"navigation ok", [](HWND) { EXPECT_TRUE(skv::testing::PressNavigationBarOk()); }},
        {"close", [](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND box = nullptr;
        // The starting values fail the checks below if the closure never runs: ownerEnabled would
        // stay true and the title empty.
        bool ownerEnabled = true;
        std::u16string title;
        g_act = [&] {
            box = GetForegroundWindow();
            ownerEnabled = IsWindowEnabled(owner_);
            WCHAR buffer[32] = {};
            GetWindowTextW(box, buffer, 32);
            title = buffer;
            // Typed before the dismissal, while the box is still up and the owner disabled.
            skv::testing::TypeKey('A');  // for the disabled owner: dropped
            c.dismiss(box);
        };
        // Handled by the box's own loop, as the owner's messages are while it waits.
        PostMessageW(owner_, WM_ACT, 0, 0);
        EXPECT_EQ(MessageBoxW(owner_, u"Could not open serial port", u"COM1:", MB_ICONERROR), IDOK);
        EXPECT_NE(box, owner_);
        EXPECT_EQ(title, u"COM1:");
        EXPECT_FALSE(ownerEnabled);
        // Not cleared between rounds, so a key that leaked in one round also fails the later ones.
        EXPECT_TRUE(g_ownerKeys.empty());
        EXPECT_FALSE(IsWindow(box));
        EXPECT_TRUE(IsWindowEnabled(owner_));
        EXPECT_EQ(GetForegroundWindow(), owner_);
    }
}

TEST_F(MessageBoxTest, ModalBoxShowsTheIconOfItsTypeTheTextAndTheButton) {
    skv::testing::UseModalMessageBoxes(true);
    // Pixels are 0xRRGGBB. The three tests exclude one another: red needs green below 60 where
    // yellow needs it above 120, and blue needs red below 60 where the others need it above 150.
    auto reddish = [](std::uint32_t p) { return ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60; };
    auto bluish = [](std::uint32_t p) { return ((p >> 16) & 0xFF) < 60 && (p & 0xFF) > 150; };
    auto yellowish = [](std::uint32_t p) { return ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) > 120 && (p & 0xFF) < 60; };
    struct Case {
        const char* name;
        UINT type;
        bool (*colour)(std::uint32_t);
    };
    const Case cases[] = {
        {"error", MB_ICONERROR, reddish},
        {"information", MB_ICONINFORMATION, bluish},
        {"warning", MB_ICONWARNING, yellowish},
        {"question", MB_ICONQUESTION, bluish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RECT box{};
        int badge = 0, others = 0;
        skv::testing::Ink text, button;
        g_act = [&] {
            HWND shown = GetForegroundWindow();
            // Paints the box now; otherwise the posted WM_ACT could run ahead of the pending
            // WM_PAINT and the pixels read would be stale.
            UpdateWindow(shown);
            GetWindowRect(shown, &box);
            for (int y = box.top; y < box.bottom; ++y)
                for (int x = box.left; x < box.right; ++x) {
                    std::uint32_t p = skv::testing::ScreenPixel(x, y);
                    if (c.colour(p)) ++badge;
                    // Compared by predicate and not by case, since information and question share
                    // bluish and must not count each other's pixels as foreign.
                    for (const Case& o : cases)
                        if (o.colour != c.colour && o.colour(p)) ++others;
                }
            // Right of the badge: the text.
            text = skv::testing::FindInk(RECT{box.left + 48, box.top + 8, box.right - 8, box.top + 40}, 0xFFFFFF);
            // Below it, across the middle: the button.
            button = skv::testing::FindInk(RECT{box.left + 60, box.bottom - 36, box.right - 60, box.bottom - 2}, 0xFFFFFF);
            skv::testing::TypeKey(VK_RETURN);
        };
        PostMessageW(owner_, WM_ACT, 0, 0);
        EXPECT_EQ(MessageBoxW(owner_, u"Could not open serial port", u"COM1:", c.type), IDOK);
        EXPECT_GT(button.count, 20);
        EXPECT_GT(badge, 200);  // most of a 32-pixel disc
        EXPECT_EQ(others, 0);
        EXPECT_GT(text.count, 20);
        // The box has to lie within the screen's width and below the navigation bar.
        EXPECT_LE(box.right, kScreenWidth);
        EXPECT_GE(box.top, kNavigationBarHeight);
    }
}

}  // namespace
