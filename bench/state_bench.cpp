// The per-packet cost of handing the shown state out of the process, beside showing it.
#include <benchmark/benchmark.h>

#include "platform.h"

namespace {

void BM_PublishSupplemental(benchmark::State& state) {
    RECEIVERSTATE s = {};
    s.uKind = RS_SUPPLEMENTAL;
    s.flDacVolts = 1.25f;
    lstrcpynW(s.szDisciplineMode, u"Normal", RS_NAME_LENGTH);
    for (auto _ : state) {
        PublishReceiverState(&s);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PublishSupplemental);

void BM_PublishPrimary(benchmark::State& state) {
    RECEIVERSTATE s = {};
    s.uKind = RS_PRIMARY;
    s.wYear = 2027, s.bMonth = 1, s.bDay = 15, s.fUtc = TRUE;
    s.llUtcSecond = 1'799'971'200;  // 2027-01-15T00:00:00Z
    for (auto _ : state) {
        PublishReceiverState(&s);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PublishPrimary);

}  // namespace
