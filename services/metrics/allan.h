// How stable the oscillator is: the overlapping Allan deviation of the PPS offset over the
// history, the offset taken as the phase of the disciplined output against GPS.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "metrics/history.h"

namespace skv::metrics {

struct AllanDeviation {
    std::vector<double> tauSeconds;
    std::vector<double> adev;
    std::vector<std::uint64_t> terms;  // second differences averaged at each tau
};

// At tau = 1, 2, 4, ... s while at least eight terms remain. Samples one second apart that
// each carry the PPS offset form a run; a gap (a missing or repeated second, a sample without
// the offset, "No contact") ends it, and no second difference spans one: the sums of squares
// and the term counts are gathered run by run and divided once.
void OverlappingAllanDeviation(std::span<const Sample> samples, AllanDeviation& out);

}  // namespace skv::metrics
