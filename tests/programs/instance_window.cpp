// An instance for the instance tests, started as a child process.
//   SKV_PEER=serve: a top-level window of class SKV_PEER_CLASS and title SKV_PEER_TITLE, then an
//     unrelated window in front of it; with SKV_PEER_DIALOG=1 the window first opens a dialog
//     "About". Prints "ready" once all that is up and runs until closed. With SKV_PEER_STATUS it
//     tells a peer that asks for its state that text with its NUL (set but empty: nothing).
//   SKV_PEER=find: finds that window and brings it forward with its owned windows, as a second
//     start of the monitor does. Exit code 0 when both worked, 2 when nothing was found, 3 when
//     the window could not be brought forward.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog_templates.h"
#include "instance/instance_channel.h"
#include "platform.h"

namespace {

constexpr UINT WM_OPEN_DIALOG = WM_USER + 1;
constexpr UINT WM_READY = WM_USER + 2;

std::u16string Env(const char* name) {
    const char* v = std::getenv(name);
    std::u16string out;
    for (const char* p = v ? v : ""; *p; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return out;
}

void MakeOtherWindow() {
    CreateWindowExW(0, u"InstanceOther", u"Other", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    std::puts("ready");
    std::fflush(stdout);
}

INT_PTR CALLBACK AboutProc(HWND dlg, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            PostMessageW(dlg, WM_READY, 0, 0);
            return TRUE;
        case WM_READY:
            MakeOtherWindow();
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) EndDialog(dlg, IDOK);
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT CALLBACK MainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_OPEN_DIALOG: {
            skv_test::DialogLayout layout;
            layout.title = u"About";
            skv_test::TemplateBytes bytes(layout);
            DialogBoxIndirectParamW(nullptr, bytes.Get(), hwnd, AboutProc, 0);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

const char* g_status = nullptr;

bool TellStatus(unsigned char* out) {
    if (!*g_status) return false;
    std::memcpy(out, g_status, std::strlen(g_status) + 1);
    return true;
}

int Serve() {
    g_status = std::getenv("SKV_PEER_STATUS");
    if (g_status) skv::shell::AnswerStatusWith({static_cast<std::uint32_t>(std::strlen(g_status) + 1), TellStatus});
    std::u16string cls = Env("SKV_PEER_CLASS"), title = Env("SKV_PEER_TITLE");
    WNDCLASSW wc{};
    wc.lpfnWndProc = MainProc;
    wc.lpszClassName = cls.c_str();
    RegisterClassW(&wc);
    WNDCLASSW other{};
    other.lpfnWndProc = DefWindowProcW;
    other.lpszClassName = u"InstanceOther";
    RegisterClassW(&other);
    HWND main = CreateWindowExW(0, cls.c_str(), title.c_str(), WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    if (!main) return 1;
    if (Env("SKV_PEER_DIALOG") == u"1")
        PostMessageW(main, WM_OPEN_DIALOG, 0, 0);
    else
        MakeOtherWindow();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

int Find() {
    std::u16string cls = Env("SKV_PEER_CLASS"), title = Env("SKV_PEER_TITLE");
    HWND found = FindWindowW(cls.c_str(), title.c_str());
    if (!found) return 2;
    HWND withOwned = reinterpret_cast<HWND>(reinterpret_cast<UINT_PTR>(found) | 1);
    return SetForegroundWindow(withOwned) ? 0 : 3;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    std::u16string mode = Env("SKV_PEER");
    if (mode == u"serve") return Serve();
    if (mode == u"find") return Find();
    return 1;
}
