// How stable the oscillator is: the overlapping Allan, modified Allan, time and overlapping
// Hadamard deviations of the PPS offset taken as the phase of the disciplined output against
// GPS, each with its 68 % confidence interval.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "metrics/history.h"

namespace skv::metrics {

// The phase in ns as carried, in runs of seconds one after another: a gap (a missing or
// repeated second, a sample without the offset, "No contact", or with `lockedOnly` a second the
// receiver was not locked) ends a run, and no term of any deviation spans one.
struct PhaseSeries {
    std::vector<float> ns;
    std::vector<std::size_t> starts;  // each run's first index into `ns`

    void Clear();
    // A piece of the history after the one before (pieces may split anywhere).
    void Append(std::span<const Sample> samples, bool lockedOnly);
    std::size_t Runs() const { return starts.size(); }
    std::size_t RunEnd(std::size_t r) const { return r + 1 < starts.size() ? starts[r + 1] : ns.size(); }

    bool open = false;  // the last second appended may go on
    std::uint32_t last = 0;
};

// A second counts as locked in contact, with the oscillator's values, in a mode the system
// calls locked ("Normal": not powering up, in holdover, recovering or disabled).
bool Locked(const Sample& s);

struct Deviation {
    std::vector<double> value, lo, hi;  // NaN where it cannot be formed
    std::vector<double> edf;            // equivalent degrees of freedom behind lo and hi
};

struct Stability {
    std::vector<double> tauSeconds;
    std::vector<std::uint64_t> terms;   // the Allan deviation's second differences at each tau
    Deviation adev, mdev, tdev, hdev;   // tdev in seconds
    std::vector<int> alpha;             // the power-law noise found at each tau (2 .. -2)
};

// At tau = 1, 2, 4, ... s while the Allan deviation has `fewestTerms` terms; each other
// deviation null where it has fewer.
inline constexpr std::uint64_t kFewestTerms = 8;
void ComputeStability(const PhaseSeries& series, Stability& out, std::uint64_t fewestTerms = kFewestTerms);

}  // namespace skv::metrics
