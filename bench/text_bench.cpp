// The formatter on the lines the system writes for each packet.
#include <benchmark/benchmark.h>

#include "display/names.h"
#include "platform.h"

namespace {

// The width in %2x pads with a space, not a zero, so 0x05 gives "0x8f- 5". ClobberMemory makes the
// compiler treat the written line as read.
void BM_DiagnosticLine(benchmark::State& state) {
    WCHAR line[128];
    int length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(length = wsprintfW(line, u"ProcessPacket: Ignoring packet 0x8f-%2x (length %d)\n", 0x05, 3));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DiagnosticLine);

void BM_DateLine(benchmark::State& state) {
    WCHAR line[128];
    for (auto _ : state) {
        swprintf(line, 128, u"%02hd %3s %04hd %3s", 21, g_monthNames[11], 2024, u"UTC");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DateLine);

// The value is made opaque on each pass so that no result can be computed in advance. It comes out
// as "-12.35 ns", "-12.3457 v" and "-12.3 C".
void BM_OscillatorValues(benchmark::State& state) {
    WCHAR line[128];
    double value = -12.345678;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        swprintf(line, 128, u"%+3.2f ns", value);
        swprintf(line, 128, u"%+1.4f v", value);
        swprintf(line, 128, u"%3.1f C", value);
        swprintf(line, 128, u"%04hX", 0xabcd);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OscillatorValues);

}  // namespace
