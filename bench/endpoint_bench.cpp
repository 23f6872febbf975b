// What a scrape costs the endpoint's connection thread: /metrics through its route, plain and
// compressed as Prometheus asks (gzip).
#include <benchmark/benchmark.h>

#include "web/routes.h"
#include "platform.h"

namespace {

// Answers every lookup with null, as for a request that has no arguments.
class NoQuery final : public skv::metrics::Query {
public:
    const char* Argument(const char*) const override { return nullptr; }
};

// The state of a receiver in contact, with both packets shown.
void Publish() {
    // The static initialiser runs once per process, however often the library enters the benchmark
    // function, so repeated runs measure the same state.
    static const bool published = [] {
        RECEIVERSTATE primary{};
        primary.uKind = RS_PRIMARY;
        primary.wYear = 2027, primary.bMonth = 1, primary.bDay = 15, primary.fUtc = TRUE;
        primary.llUtcSecond = 1'799'971'200;  // 2027-01-15T00:00:00Z
        PublishReceiverState(&primary);
        RECEIVERSTATE supplemental{};
        supplemental.uKind = RS_SUPPLEMENTAL;
        supplemental.flPpsOffsetNs = 1.25f, supplemental.flDacVolts = 2.0631f, supplemental.flTemperatureC = 41.2f;
        lstrcpynW(supplemental.szDisciplineMode, u"Normal", RS_NAME_LENGTH);
        PublishReceiverState(&supplemental);
        return true;
    }();
    (void)published;
}

// Argument 0 passes no accepted encoding and 1 passes gzip. Routing and encoding both sit inside
// the timed loop, and the output string is new each time, so its allocation counts too.
void BM_MetricsScrape(benchmark::State& state) {
    Publish();
    const char* accept = state.range(0) ? "gzip" : nullptr;
    std::size_t bytes = 0;
    for (auto _ : state) {
        skv::metrics::Reply reply = skv::metrics::Route("/metrics", "GET", NoQuery());
        std::string compressed;
        const bool encoded = skv::metrics::Encode(reply, accept, compressed) != skv::metrics::Encoding::Identity;
        // Identity means the body goes out as it is, so its own size is reported. The counter
        // keeps the last iteration's figure, not a sum.
        bytes = encoded ? compressed.size() : reply.Body().size();
        benchmark::DoNotOptimize(compressed.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsScrape)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
