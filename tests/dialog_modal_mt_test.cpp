// While a dialog or a message box waits for the user, another thread's sends to the main window
// are served by the modal loop, on the window's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "dialog_templates.h"
#include "dialog_testing.h"
#include "platform.h"

namespace {

constexpr UINT WM_COUNT = WM_USER + 300;
constexpr int kSends = 200;

std::thread::id g_uiThread;
std::atomic<int> g_served{0};
std::atomic<int> g_servedElsewhere{0};

LRESULT CALLBACK MainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COUNT:
            if (std::this_thread::get_id() != g_uiThread) g_servedElsewhere.fetch_add(1);
            return g_served.fetch_add(1) + 1;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

std::atomic<HWND> g_openBox{nullptr};

INT_PTR CALLBACK AboutProc(HWND dlg, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            g_openBox.store(dlg);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) EndDialog(dlg, IDOK);
            return TRUE;
        default:
            return FALSE;
    }
}

class ModalSendsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_uiThread = std::this_thread::get_id();
        g_served = 0;
        g_servedElsewhere = 0;
        g_openBox = nullptr;
        static bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = MainProc;
            wc.lpszClassName = u"ModalSendsMain";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        main_ = CreateWindowExW(0, u"ModalSendsMain", u"Main", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(main_, nullptr);
    }
    void TearDown() override {
        skv::testing::UseModalMessageBoxes(false);
        DestroyWindow(main_);
    }

    // The reader's part: waits for the box, sends to the main window, then closes the box.
    // Each send returns only once served, so the box can only close after all were.
    std::thread Reader(std::function<HWND()> box) {
        return std::thread([this, box] {
            HWND open = nullptr;
            while (!(open = box())) std::this_thread::yield();
            for (int i = 1; i <= kSends; ++i) {
                LRESULT r = SendMessageW(main_, WM_COUNT, 0, 0);
                if (r != i) {
                    ADD_FAILURE() << "send " << i << " answered " << r;
                    break;
                }
            }
            SendMessageW(open, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        });
    }

    HWND main_ = nullptr;
};

TEST_F(ModalSendsTest, DialogServesSendsToTheMainWindow) {
    skv_test::DialogLayout layout;
    skv_test::TemplateBytes bytes(layout);
    std::thread reader = Reader([] { return g_openBox.load(); });
    INT_PTR result = DialogBoxIndirectParamW(nullptr, bytes.Get(), main_, AboutProc, 0);
    reader.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(g_served.load(), kSends);
    EXPECT_EQ(g_servedElsewhere.load(), 0);
}

TEST_F(ModalSendsTest, MessageBoxServesSendsToTheMainWindow) {
    skv::testing::UseModalMessageBoxes(true);
    // The box is the foreground window once it waits; until then the main window is.
    std::thread reader = Reader([this] {
        HWND front = GetForegroundWindow();
        return front && front != main_ ? front : nullptr;
    });
    EXPECT_EQ(MessageBoxW(main_, u"Unable to create the read thread", u"Error", MB_OK), IDOK);
    reader.join();
    EXPECT_EQ(g_served.load(), kSends);
    EXPECT_EQ(g_servedElsewhere.load(), 0);
}

}  // namespace
