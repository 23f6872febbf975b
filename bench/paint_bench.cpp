// What a repaint costs: the seconds label as each primary packet changes it, and every label of a
// full panel, with the program's own labels, fonts and colours.
#include <benchmark/benchmark.h>

#include "bench_panel.h"
#include "display/names.h"

namespace {

// A new text and its paint, as SetLabelText leaves it for the UI thread's idle paint.
void BM_SecondsLabel(benchmark::State& state) {
    HWND label = GetDlgItem(BenchPanel(), LBL_SECONDS);
    int second = 0;
    for (auto _ : state) {
        WCHAR text[3] = {static_cast<WCHAR>(u'0' + second / 10), static_cast<WCHAR>(u'0' + second % 10), 0};
        second = (second + 1) % 60;
        SetWindowTextW(label, text);
        UpdateWindow(label);
    }
}
BENCHMARK(BM_SecondsLabel);

// All 21 labels at their longest: the holdover line too wide for its font, which tries the
// smaller ones first.
void BM_FullPanel(benchmark::State& state) {
    HWND panel = BenchPanel();
    WCHAR date[32];
    swprintf(date, 32, u"04 %3s 2025 UTC", g_monthNames[2]);
    const WCHAR* const texts[LABEL_COUNT] = {
        u"23", u":", u"59", u":", u"07", date, u" Manual Holdover (604800 s)", u"Phase locking",
        u"Doing fixes", u"PPS:", u"+123.45 ns", u"10Mhz:", u"-0.0123 ppb", u"DAC:", u"+2.0631 v", u"Temp:", u"41.2 C",
        u"Crit:", u"0000", u"Minor:", u"0000"};
    for (int id = 1; id <= LABEL_COUNT; ++id) SetDlgItemTextW(panel, id, texts[id - 1]);
    for (auto _ : state) {
        for (int id = 1; id <= LABEL_COUNT; ++id) {
            HWND label = GetDlgItem(panel, id);
            InvalidateRect(label, nullptr, TRUE);
            UpdateWindow(label);
        }
    }
}
BENCHMARK(BM_FullPanel);

}  // namespace
