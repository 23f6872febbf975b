// A program on the platform's own entry with one window that tells on standard output what
// reaches it. Its WinMain returns 7.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "gdi_testing.h"
#include "platform.h"

namespace {

// Flushes after each line because stdout to a pipe or file is normally block-buffered, and a
// reader waiting for "ready" would otherwise see nothing until exit.
void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

// Both ways out, a close and a hide, go through DestroyWindow, whose WM_DESTROY posts the quit
// message that ends WinMain's loop.
LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        Say("keydown %X", static_cast<unsigned>(wParam));
        return 0;
    case WM_KEYUP:
        Say("keyup %X", static_cast<unsigned>(wParam));
        return 0;
    case WM_CHAR:
        Say("char %X", static_cast<unsigned>(wParam));
        return 0;
    case WM_CLOSE:
        Say("close");
        DestroyWindow(hwnd);
        return 0;
    case WM_WINDOWPOSCHANGED:
        if (reinterpret_cast<const WINDOWPOS*>(lParam)->flags & SWP_HIDEWINDOW) {
            Say("hidden");
            DestroyWindow(hwnd);
        }
        return 0;
    // The text background colour and the returned brush are both black, so the label has no
    // differing box behind its yellow text. A stock brush needs no deleting.
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 0));
        return reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ProbeProc;
    wc.hInstance = instance;
    wc.hbrBackground = CreateSolidBrush(RGB(0, 0x60, 0));
    wc.lpszClassName = u"Probe";
    RegisterClassW(&wc);
    HWND main = CreateWindowExW(0, u"Probe", u"Probe", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    // For a child window the menu argument carries the control id, here 1.
    CreateWindowExW(0, u"STATIC", u"probe", WS_CHILD | WS_VISIBLE | SS_CENTER, 10, 10, 220, 30, main,
                    reinterpret_cast<HMENU>(1), instance, nullptr);
    ShowWindow(main, show);
    UpdateWindow(main);
    Say("ready");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        // Turns key presses into WM_CHAR, without which no "char" line would come: an unshifted A
        // gives "keydown 41", then "char 61".
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The screen as WinMain leaves it, to compare with the snapshot written after it returns.
    if (const char* path = std::getenv("PROBE_FRAMEBUFFER")) {
        // Raw pixel elements without a header, so a reader must know the size and format.
        auto pixels = skv::testing::ScreenPixels();
        if (FILE* f = std::fopen(path, "wb")) {
            std::fwrite(pixels.data(), sizeof pixels[0], pixels.size(), f);
            std::fclose(f);
        }
    }
    Say("exit");
    // A fixed value, not the 0 in the quit message's wParam.
    return 7;
}
