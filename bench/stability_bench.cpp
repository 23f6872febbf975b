// The four deviations with their intervals over a day and over a month of seconds (tau up to
// about 10^6 s), as /adev.json computes them from the history; and what a month of history
// holds resident.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "metrics/history.h"
#include "web/stability_cache.h"

namespace {

constexpr std::uint32_t kStart = 1'800'000'000;

// What the benchmarks before freed is given back first, so that a difference is what came since.
long ResidentKilobytes() {
    malloc_trim(0);
    long pages = 0, resident = -1;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
        std::fclose(f);
    }
    return resident * 4;
}

// A disciplined oscillator's PPS offset: white phase noise from GPS over a slow random walk of
// frequency, a month without a gap (a gap ends a run, and with it the longest taus). Filled as
// the log's reload fills it.
struct Month {
    long before = ResidentKilobytes();
    skv::metrics::History history{31 * skv::metrics::kSecondsPerDay};
    long after = 0;

    Month() {
        std::mt19937_64 random(1);
        std::normal_distribution<float> white(0, 5), step(0, 0.0005f);
        std::vector<skv::metrics::Sample> piece;
        double phase = 0, frequency = 0;
        for (std::uint32_t i = 0; i < history.Capacity(); ++i) {
            frequency += step(random);
            phase += frequency;
            skv::metrics::Sample s;
            s.t = kStart + i;
            s.ppsNs = static_cast<float>(phase) + white(random);
            s.mhzPpb = 0.01f, s.dacV = 2.06f, s.tempC = 41.2f;
            s.flags = skv::metrics::Sample::kConnected | skv::metrics::Sample::kOscillator | skv::metrics::Sample::kAlarms;
            piece.push_back(s);
            if (piece.size() == 4096) {
                history.Restore(piece);
                piece.clear();
            }
        }
        history.Restore(piece);
        after = ResidentKilobytes();
    }
};

Month& TheMonth() {
    static Month month;
    return month;
}

void Deviations(benchmark::State& state, std::uint64_t seconds) {
    Month& month = TheMonth();
    const skv::metrics::Span span{.fromTime = month.history.Next() - seconds};
    std::size_t taus = 0;
    for (auto _ : state) {
        skv::metrics::Stability s;
        ComputeSpanStability(month.history, span, s);
        taus = s.tauSeconds.size();
        benchmark::DoNotOptimize(s.adev.value.data());
    }
    state.counters["taus"] = static_cast<double>(taus);
}

void BM_DeviationsDay(benchmark::State& state) { Deviations(state, skv::metrics::kSecondsPerDay); }
BENCHMARK(BM_DeviationsDay)->Unit(benchmark::kMillisecond);

void BM_DeviationsMonth(benchmark::State& state) { Deviations(state, 31 * skv::metrics::kSecondsPerDay); }
BENCHMARK(BM_DeviationsMonth)->Unit(benchmark::kMillisecond)->Iterations(3);

// The resident memory of 31 days of seconds: what the ring added, and the benchmark process's
// whole (with the benchmark's own libraries; the monitor's is measured by the log's benchmark).
void BM_MonthResident(benchmark::State& state) {
    Month& month = TheMonth();
    for (auto _ : state) benchmark::DoNotOptimize(month.history.Next());
    state.counters["ring_MB"] = static_cast<double>(month.after - month.before) / 1024;
    state.counters["process_MB"] = static_cast<double>(month.after) / 1024;
}
BENCHMARK(BM_MonthResident)->Iterations(1);

}  // namespace
