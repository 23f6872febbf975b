// The receiver's recent seconds for the web page, its statistics and the log: a ring indexed by
// the UTC second, allocated once and never grown, that the live packets fill and the log's
// reload can fill behind them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/extensions.h"

namespace skv::metrics {

// One second as the history hands it out.
struct Sample {
    static constexpr std::uint8_t kConnected = 1;   // a packet's second; clear: "No contact" began
    static constexpr std::uint8_t kOscillator = 2;  // the supplemental values are there
    static constexpr std::uint8_t kRestored = 4;    // put in by Restore, not by a live packet
    static constexpr std::uint8_t kAlarms = 8;      // the alarm words are known

    std::uint32_t t = 0;  // the receiver's UTC second, Unix time
    float ppsNs = 0, mhzPpb = 0, dacV = 0, tempC = 0;
    std::uint16_t criticalAlarms = 0, minorAlarms = 0;
    std::uint8_t mode = 0, gpsStatus = 0;
    std::uint8_t flags = 0;

    bool Connected() const { return flags & kConnected; }
    bool HasOscillator() const { return flags & kOscillator; }
    bool Restored() const { return flags & kRestored; }
    bool HasAlarms() const { return flags & kAlarms; }
};

// A day at one packet a second: the history without a log.
inline constexpr std::size_t kHistorySamples = 86'400;
inline constexpr std::size_t kSecondsPerDay = 86'400;

// What a copy found: `first` is the first copied second (`next` when none was), `next` one past
// the newest second the history holds (0 while it holds none); with `more` (an answer cut
// short of the range asked for), where the rest of it begins.
struct Held {
    std::uint64_t first = 0, next = 0;
    bool more = false;
};

class History {
public:
    // `capacity` seconds, at least one; the memory is taken once and its pages only as written.
    explicit History(std::size_t capacity);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    std::size_t Capacity() const { return capacity_; }

    // Per packet, on the thread that publishes: a primary packet writes its second, the
    // supplemental one after it fills that second in, and the first "No contact" after data
    // marks the second after the last one. O(1) under the lock; allocates nothing.
    void Record(const RECEIVERSTATE& state);

    // The held seconds from `from` to `to` (inclusive, Unix seconds) in order, into `out` (its
    // capacity reused).
    Held Copy(std::uint64_t from, std::uint64_t to, std::vector<Sample>& out) const;
    Held Copy(std::uint64_t from, std::vector<Sample>& out) const { return Copy(from, UINT64_MAX, out); }
    // The same at most `most` seconds of the range at a time, for long spans copied piece by
    // piece without holding the lock: the second to go on from (past `to` when done).
    std::uint64_t CopyPart(std::uint64_t from, std::uint64_t to, std::size_t most, std::vector<Sample>& out) const;
    std::uint64_t Next() const;

    // Older seconds put back (the log's reload): `samples` in ascending t, any length, each with
    // its flags and alarm words; kRestored is added. A second the history already holds stays as
    // it is (live data wins), and so does one older than the ring reaches. Takes the lock for a
    // bounded piece at a time, so that Record never waits long.
    void Restore(std::span<const Sample> samples);
    // While the reload runs, for the page.
    void SetLoading(bool loading) { loading_.store(loading, std::memory_order_release); }
    bool Loading() const { return loading_.load(std::memory_order_acquire); }

    // Bumped by each Record or Restore that changed something; WaitForChange blocks until the
    // count differs from `seen` or the time is up, and returns the count.
    std::uint64_t Changes() const;
    std::uint64_t WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;

    // The second the newest live Record wrote (a primary's, the supplemental's that filled it, or
    // a loss-of-contact mark's) and how many live writes there have been: the log follows the
    // packets by it, even where the receiver's time goes back. None before the first.
    struct LiveWrite {
        std::uint32_t second;
        std::uint64_t count;
    };
    std::optional<LiveWrite> NewestLive() const;

    void Clear();

    struct Values;
    struct Codes;
    struct Block;
    struct AlarmChange;

private:
    bool HoldsLocked(std::uint32_t t) const;
    std::uint8_t FlagsLocked(std::size_t slot) const;
    void WriteLocked(std::uint32_t t, const Values& values, std::uint8_t mode, std::uint8_t gpsStatus, std::uint8_t flags);
    void CopyLocked(std::uint64_t from, std::uint64_t to, std::size_t most, std::vector<Sample>& out) const;
    void SetAlarmsLocked(std::uint32_t t, bool known, std::uint16_t critical, std::uint16_t minor);
    void ChangedLocked();

    const std::size_t capacity_;
    const std::size_t slots_;  // a little more than capacity_, in whole blocks
    struct Free {
        void operator()(void* p) const;
    };
    std::unique_ptr<Values[], Free> values_;
    std::unique_ptr<Codes[], Free> codes_;
    std::unique_ptr<Block[], Free> blocks_;
    std::unique_ptr<AlarmChange[], Free> alarms_;  // a ring of changes sorted by second
    std::size_t alarmCapacity_, alarmHead_ = 0, alarmCount_ = 0;
    bool any_ = false;
    std::uint32_t newest_ = 0;        // the newest second held; the ring reaches capacity_ back
    bool live_ = false;               // the last live write was a primary packet's second...
    std::uint32_t liveSecond_ = 0;    // ...this one
    std::uint64_t changes_ = 0;
    std::uint32_t liveWriteSecond_ = 0;
    std::uint64_t liveWrites_ = 0;
    std::atomic<bool> loading_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

// Seconds the process's history holds: a day, or the days the log keeps when there is one.
std::size_t HistoryCapacity();

// The process's history: allocated by KeepHistory (when the endpoint or the log starts; again
// is harmless), null before.
History* TheHistory();
void KeepHistory();

}  // namespace skv::metrics
