// What the web page costs the endpoint's thread: a full day of history as JSON and as CSV (each
// under 50 ms), and the screen's picture encoded once a frame, whole or only
// what a second changed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gdi/framebuffer.h"
#include "gdi/screen_copy.h"
#include "gdi/snapshot.h"
#include "http/compression.h"
#include "metrics/history.h"
#include "web/web_data.h"
#include "platform.h"
#include "protocol/dispatch.h"
#include "window_testing.h"
#include "../tests/wire_encoding.h"
#include "bench_panel.h"

namespace {

// A full ring: a day of seconds with every value changing, as a real receiver's do.
void FillDay() {
    static const bool filled = [] {
        skv::metrics::KeepHistory();
        skv::metrics::History* history = skv::metrics::TheHistory();
        for (std::size_t i = 0; i < skv::metrics::kHistorySamples; ++i) {
            RECEIVERSTATE primary{};
            primary.uKind = RS_PRIMARY;
            primary.wYear = 2027, primary.bMonth = 1, primary.bDay = static_cast<BYTE>(15 + i / 86400);
            primary.bHours = static_cast<BYTE>(i % 86400 / 3600), primary.bMinutes = static_cast<BYTE>(i % 3600 / 60);
            primary.bSeconds = static_cast<BYTE>(i % 60);
            primary.fUtc = TRUE;
            primary.llUtcSecond = 1'799'971'200 + static_cast<LONGLONG>(i);  // from 2027-01-15T00:00:00Z
            RECEIVERSTATE supplemental{};
            supplemental.uKind = RS_SUPPLEMENTAL;
            const double x = static_cast<double>(i);
            supplemental.flPpsOffsetNs = static_cast<float>(3 * std::sin(x / 700) + std::sin(x * 12.9898));
            supplemental.flFrequencyOffsetPpb = static_cast<float>(0.02 * std::cos(x / 700));
            supplemental.flDacVolts = static_cast<float>(2.0631 + 0.0004 * std::sin(x / 1500));
            supplemental.flTemperatureC = static_cast<float>(41.2 + 0.6 * std::sin(x / 2400));
            history->Record(primary);
            history->Record(supplemental);
        }
        return true;
    }();
    (void)filled;
}

void BM_HistoryJsonFullDay(benchmark::State& state) {
    FillDay();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = skv::metrics::HistoryJson({}).text;
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryJsonFullDay)->Unit(benchmark::kMillisecond);

// A day's answer as it goes to a browser, which accepts gzip.
void BM_HistoryJsonFullDayCompressed(benchmark::State& state) {
    FillDay();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string compressed;
        skv::metrics::Compress(skv::metrics::Encoding::Gzip, skv::metrics::Effort::Fastest, skv::metrics::HistoryJson({}).text,
                               compressed);
        bytes = compressed.size();
        benchmark::DoNotOptimize(compressed.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryJsonFullDayCompressed)->Unit(benchmark::kMillisecond);

void BM_HistoryJsonLastSeconds(benchmark::State& state) {
    FillDay();
    const skv::metrics::Span span{.from = skv::metrics::TheHistory()->Next() - 6};
    for (auto _ : state) benchmark::DoNotOptimize(skv::metrics::HistoryJson(span).text.data());
}
BENCHMARK(BM_HistoryJsonLastSeconds)->Unit(benchmark::kMicrosecond);

void BM_HistoryCsvFullDay(benchmark::State& state) {
    FillDay();
    for (auto _ : state) benchmark::DoNotOptimize(skv::metrics::HistoryCsv({}).text.data());
}
BENCHMARK(BM_HistoryCsvFullDay)->Unit(benchmark::kMillisecond);

// One second of the receiver, painted on this thread: its time of week and the oscillator's
// offsets, voltage and temperature.
void PaintSecond(long secondOfWeek, float pps, float mhz, float dac, float temperature) {
    std::vector<BYTE> primary(18, 0), supplemental(69, 0);
    primary[0] = supplemental[0] = 0x8F;
    primary[1] = 0xAB, supplemental[1] = 0xAC;
    wire::PutBig(primary, 2, secondOfWeek, 4);
    wire::PutBig(primary, 6, 196, 2);
    primary[10] = 0x01, primary[11] = 2, primary[13] = 8;
    wire::PutFloat(supplemental, 17, pps);
    wire::PutFloat(supplemental, 21, mhz);
    wire::PutFloat(supplemental, 29, dac);
    wire::PutFloat(supplemental, 33, temperature);
    ProcessPacket(primary.data(), 18);
    ProcessPacket(supplemental.data(), 69);
    skv::testing::DispatchPending();
}

constexpr long kSecondOfWeek = 5 * 86400 + 8 * 3600 + 2;

// The panel as the monitor draws it, on this thread.
void DrawPanel() {
    static const bool drawn = [] {
        BenchPanel();
        PaintSecond(kSecondOfWeek, 1.25f, 0.0f, 2.0631f, 41.2f);
        return true;
    }();
    (void)drawn;
}

void BM_ScreenPngOfThePanel(benchmark::State& state) {
    DrawPanel();
    std::vector<std::uint8_t> png;
    for (auto _ : state) {
        skv::gdi::EncodeScreenPng(skv::gdi::Screen().pixels, png);
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_ScreenPngOfThePanel)->Unit(benchmark::kMicrosecond);

// What a page that follows gets each second: the rectangles the next second's paint changed.
void BM_ScreenPatchOfASecond(benchmark::State& state) {
    static skv::gdi::ScreenCopy copy;
    static skv::gdi::ScreenChange changed;
    static const bool painted = [] {
        skv::gdi::KeepScreenCopy();
        DrawPanel();
        skv::gdi::CopyScreenIfKept();
        const std::uint64_t before = skv::gdi::LatestScreenFrame();
        PaintSecond(kSecondOfWeek + 1, -0.75f, 0.0123f, 2.0632f, 41.3f);
        skv::gdi::CopyScreenIfKept();
        return skv::gdi::ReadScreenCopy(copy, before, changed);
    }();
    (void)painted;
    std::vector<std::uint8_t> png;
    for (auto _ : state) {
        skv::gdi::EncodeScreenPatchPng(copy.pixels, changed.rects, changed.count, png);
        benchmark::DoNotOptimize(png.data());
    }
    long area = 0;
    for (int i = 0; i < changed.count; ++i) area += skv::Area(changed.rects[i]);
    state.counters["rects"] = changed.count;
    state.counters["pixels"] = static_cast<double>(area);
    state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_ScreenPatchOfASecond)->Unit(benchmark::kMicrosecond);

}  // namespace
