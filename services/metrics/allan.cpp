/*
 * Turns the PPS offsets of a sample history into Allan deviations at doubling averaging times.
 * Runs first packs the usable offsets into one phase array and notes where each unbroken run
 * begins; the main loop then sums squared second differences run by run for each spacing m.
 */
#include "metrics/allan.h"

#include <cmath>

namespace skv::metrics {
namespace {

constexpr std::uint64_t kFewestTerms = 8;

// A single NaN offset would make the whole sum NaN, so a non-finite value breaks the run as a
// missing sample does.
bool HasPhase(const Sample& s) { return s.Connected() && s.HasOscillator() && std::isfinite(s.ppsNs); }

// The phase series in seconds, and where each run of it starts (with the end as the last entry).
void Runs(std::span<const Sample> samples, std::vector<double>& phase, std::vector<std::size_t>& starts) {
    phase.clear();
    starts.clear();
    phase.reserve(samples.size());
    const Sample* previous = nullptr;
    for (const Sample& s : samples) {
        if (!HasPhase(s)) {
            previous = nullptr;
            continue;
        }
        if (!previous || s.t != previous->t + 1) starts.push_back(phase.size());
        phase.push_back(static_cast<double>(s.ppsNs) * 1e-9);
        previous = &s;
    }
    starts.push_back(phase.size());
}

}  // namespace

void OverlappingAllanDeviation(std::span<const Sample> samples, AllanDeviation& out) {
    out.tauSeconds.clear();
    out.adev.clear();
    out.terms.clear();
    std::vector<double> phase;
    std::vector<std::size_t> starts;
    Runs(samples, phase, starts);
    for (std::size_t m = 1;; m *= 2) {
        double sum = 0;
        std::uint64_t terms = 0;
        for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
            const std::size_t begin = starts[r], end = starts[r + 1];
            // A second difference reaches 2 * m samples ahead, so a run of n gives n - 2 * m of
            // them. The test also keeps that unsigned subtraction from wrapping.
            if (end - begin <= 2 * m) continue;
            const double* x = phase.data() + begin;
            const std::size_t count = end - begin - 2 * m;
            // Four sums side by side: the additions need not wait for one another.
            double partial[4] = {0, 0, 0, 0};
            std::size_t i = 0;
            for (; i + 4 <= count; i += 4)
                for (std::size_t k = 0; k < 4; ++k) {
                    const double d = x[i + k + 2 * m] - 2 * x[i + k + m] + x[i + k];
                    partial[k] += d * d;
                }
            for (; i < count; ++i) {
                const double d = x[i + 2 * m] - 2 * x[i + m] + x[i];
                partial[0] += d * d;
            }
            sum += (partial[0] + partial[1]) + (partial[2] + partial[3]);
            terms += count;
        }
        // This also ends the loop, since m outgrows every run. A single run of 10 samples gives 8
        // terms at m = 1 and 6 at m = 2, so only tau = 1 is reported.
        if (terms < kFewestTerms) break;
        const double tau = static_cast<double>(m);
        out.tauSeconds.push_back(tau);
        out.adev.push_back(std::sqrt(sum / (2 * tau * tau * static_cast<double>(terms))));
        out.terms.push_back(terms);
    }
}

}  // namespace skv::metrics
