// The last day of the receiver for the web page's charts: one sample per primary timing packet
// with the supplemental values that came with it, in a ring allocated once and never grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/extensions.h"

namespace skv::metrics {

struct Sample {
    static constexpr std::uint8_t kConnected = 1;    // a packet's sample; clear: "No contact" began
    static constexpr std::uint8_t kOscillator = 2;   // the supplemental values are there

    std::uint32_t t = 0;  // the receiver's UTC second, Unix time
    float ppsNs = 0, mhzPpb = 0, dacV = 0, tempC = 0;
    std::uint8_t mode = 0, gpsStatus = 0;
    std::uint8_t flags = 0;

    bool Connected() const { return flags & kConnected; }
    bool HasOscillator() const { return flags & kOscillator; }
};
static_assert(sizeof(Sample) == 24, "a day of samples stays near 2 MB");

// A day at one packet a second.
inline constexpr std::size_t kHistorySamples = 86'400;

class History {
public:
    explicit History(std::size_t capacity);

    // Per packet, on the thread that publishes: a primary packet adds a sample, the supplemental
    // one after it fills that sample in, and the first "No contact" after data adds a mark one
    // second after the last sample. Copies one sample under the lock; allocates nothing.
    void Record(const RECEIVERSTATE& state);

    // Every sample is numbered in order from 0. Copies those numbered `from` and later that the
    // ring still holds into `out` (its capacity is reused); the number of the first copied.
    std::uint64_t Copy(std::uint64_t from, std::vector<Sample>& out) const;
    // The number the next sample will get.
    std::uint64_t Next() const;

    void Clear();

private:
    Sample* NewestLocked();

    const std::size_t capacity_;
    std::unique_ptr<Sample[]> ring_;
    std::uint64_t next_ = 0;
    mutable std::mutex mutex_;
};

// The process's history: allocated by KeepHistory (when the endpoint starts), null before.
History* TheHistory();
void KeepHistory();

}  // namespace skv::metrics
