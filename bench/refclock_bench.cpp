// The per-packet cost of judging a packet's arrival delay against the ring beside only storing
// it, and of working out the figure for --status and the metrics, each over a full ring.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "refclock/arrival_delay.h"

namespace {

using skv::refclock::DelayRing;

constexpr std::int64_t kMs = 1'000'000;

// A full ring of delays that wander over 2 ms, all within the ten minutes; `t` is where it ends.
void Fill(DelayRing& ring, std::int64_t& t) {
    for (std::size_t i = 0; i < DelayRing::kCapacity; ++i) ring.Add(30 * kMs + static_cast<std::int64_t>(i * 7919 % 2000) * 1000, t += kMs);
}

void BM_DelayAdd(benchmark::State& state) {
    DelayRing ring;
    std::int64_t t = 0;
    Fill(ring, t);
    for (auto _ : state) ring.Add(30 * kMs, t += kMs);
}
BENCHMARK(BM_DelayAdd);

void BM_DelayAdmit(benchmark::State& state) {
    DelayRing ring;
    std::int64_t t = 0;
    Fill(ring, t);
    std::int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ring.Admit(30 * kMs + (i++ * 7919 % 2000) * 1000, t += kMs));
}
BENCHMARK(BM_DelayAdmit);

void BM_DelayFigure(benchmark::State& state) {
    DelayRing ring;
    std::int64_t t = 0;
    Fill(ring, t);
    for (auto _ : state) benchmark::DoNotOptimize(ring.Median(t));
}
BENCHMARK(BM_DelayFigure);

}  // namespace
