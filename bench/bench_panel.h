// The program's main window with its 21 labels, made once on the calling thread: what the
// benchmarks paint and picture.
#pragma once

#include "app/app.h"
#include "display/labels.h"
#include "link/link.h"
#include "platform.h"

inline HWND BenchPanel() {
    static const HWND hwnd = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = MainWndProc;
        wc.hbrBackground = g_hBlackBrush;
        wc.lpszClassName = u"BenchPanel";
        RegisterClassW(&wc);
        g_hMainWnd = CreateWindowExW(0, u"BenchPanel", u"Skelvorin", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        return g_hMainWnd;
    }();
    return hwnd;
}
