// A main window on the test's own thread, with every label paint recorded: which labels
// painted since the last flush, and in which colours.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "display/labels.h"
#include "display/views.h"
#include "protocol/messages.h"

namespace panel {

struct Paint {
    int count = 0;
    COLORREF fg = CLR_INVALID;
    COLORREF bg = CLR_INVALID;
};

inline std::array<Paint, LABEL_COUNT + 1> g_paints;

inline LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = MainWndProc(hwnd, message, wParam, lParam);
    if (message == WM_CTLCOLORSTATIC) {
        int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (id >= 1 && id <= LABEL_COUNT) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            g_paints[id].count++;
            g_paints[id].fg = GetTextColor(dc);
            g_paints[id].bg = GetBkColor(dc);
        }
    }
    return result;
}

class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        // The label colours are global and outlive a window: start each test from the table.
        static const auto pristine = [] {
            std::array<LabelSpec, LABEL_COUNT> copy;
            std::memcpy(copy.data(), g_labels, sizeof g_labels);
            return copy;
        }();
        std::memcpy(g_labels, pristine.data(), sizeof g_labels);

        static const ATOM registered = [] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = RecordingProc;
            wc.hbrBackground = g_hBlackBrush;
            wc.lpszClassName = u"PanelUnderTest";
            return RegisterClassW(&wc);
        }();
        (void)registered;
        hwnd = CreateWindowExW(0, u"PanelUnderTest", u"Skelvorin", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, NULL, NULL);
        ASSERT_NE(hwnd, nullptr);
        Flush();
    }
    void TearDown() override {
        if (hwnd) DestroyWindow(hwnd);
    }

    // Paints every label whose text changed, then forgets what was painted before.
    void Flush() {
        for (auto& p : g_paints) p = Paint{};
        for (int id = 1; id <= LABEL_COUNT; ++id) UpdateWindow(GetDlgItem(hwnd, id));
        last = g_paints;
        for (auto& p : g_paints) p = Paint{};
    }

    std::u16string Text(int id) {
        WCHAR buffer[128];
        GetDlgItemTextW(hwnd, id, buffer, 128);
        return buffer;
    }
    // The labels painted by the last flush.
    std::vector<int> Painted() const {
        std::vector<int> ids;
        for (int id = 1; id <= LABEL_COUNT; ++id)
            if (last[id].count) ids.push_back(id);
        return ids;
    }
    COLORREF PaintedColor(int id) const { return last[id].fg; }

    HWND hwnd = nullptr;
    std::array<Paint, LABEL_COUNT + 1> last;
};

}  // namespace panel
