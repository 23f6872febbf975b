// FindWindowW within the process: which top-level windows match a class and a title.
#include <gtest/gtest.h>

#include "platform.h"

namespace {

// Creates a top-level window and a child control in this process and runs the search against them
// with different class and title arguments. A null argument matches anything, titles must be equal
// in full and in case, and a lone class is enough to find the window.
HWND MakeWindow(const char16_t* cls, const char16_t* title, DWORD style = WS_VISIBLE, HWND parent = nullptr) {
    return CreateWindowExW(0, cls, title, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent,
                           nullptr, nullptr, nullptr);
}

TEST(FindWindow, MatchesTopLevelWindowsByClassAndTitle) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"InstanceFindMain";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND main = MakeWindow(u"InstanceFindMain", u"Alpha");
    HWND child = MakeWindow(u"STATIC", u"Label", WS_CHILD | WS_VISIBLE, main);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(child, nullptr);

    struct Case {
        const char16_t* cls;
        const char16_t* title;
        HWND expected;
    };
    const Case cases[] = {
        {u"InstanceFindMain", u"Alpha", main},
        {u"instancefindMAIN", u"Alpha", main},  // class names ignore case
        {u"InstanceFindMain", u"alpha", nullptr},
        {u"InstanceFindMain", u"Alph", nullptr},
        {nullptr, u"Alpha", main},
        {u"InstanceFindMain", nullptr, main},
        {u"STATIC", u"Label", nullptr},  // controls are not top-level windows
        {u"NoSuchClass", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.cls ? "class" : "no class") << ", " << (c.title ? "title" : "no title"));
        EXPECT_EQ(FindWindowW(c.cls, c.title), c.expected);
    }
    // Win32 lets a small integer, a class atom, stand in for the class pointer. The search must
    // not read it as a string's address, and this one matches no window.
    EXPECT_EQ(FindWindowW(reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(0xC000)), u"Alpha"), nullptr);

    // Destroying the parent also destroys its child control, and the search must stop finding the
    // window at once.
    DestroyWindow(main);
    EXPECT_EQ(FindWindowW(u"InstanceFindMain", u"Alpha"), nullptr);
}

}  // namespace
