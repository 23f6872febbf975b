#include "metrics/history.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "core/settings.h"
#include "metrics/state.h"

namespace skv::metrics {

// A second's values as the packets carried them, and its two codes.
struct History::Values {
    float ppsNs, mhzPpb, dacV, tempC;
};
struct History::Codes {
    std::uint8_t mode, gpsStatus;
};

namespace {
// Seconds that share a block's lap.
constexpr std::size_t kBlockSeconds = 64;
}  // namespace

// Which seconds a block of slots holds: four bits each (Sample's connected, oscillator and
// restored flags, and kKept), all of one lap of the ring (t / slots_). A block is cleared only
// when a second of another lap is first written into it, so nothing is cleared as the ring
// turns, and the ring is a few slots longer than its capacity so that what is cleared is
// always older than the ring reaches.
struct History::Block {
    std::uint32_t lap;
    std::uint8_t flags[kBlockSeconds / 2];
};
static_assert(sizeof(History::Values) + sizeof(History::Codes) == 18 && sizeof(History::Block) == 36,
              "18.6 bytes a second: 31 days stay near 50 MB");
static_assert(std::is_trivial_v<History::Values> && std::is_trivial_v<History::Codes> && std::is_trivial_v<History::Block>,
              "zeroed memory is an empty ring");

// From this second on the alarm words are these (or unknown), until the next change.
struct History::AlarmChange {
    std::uint32_t t;
    std::uint16_t critical, minor;
    bool known;

    bool SameWords(const AlarmChange& o) const {
        return known == o.known && (!known || (critical == o.critical && minor == o.minor));
    }
};

namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
// Sample's connected, oscillator and restored flags, as the tag keeps them.
constexpr std::uint8_t kSampleFlags = Sample::kConnected | Sample::kOscillator | Sample::kRestored;
constexpr std::uint8_t kKept = 8;  // zeroed memory: nothing
// What Restore writes between two looks at the lock's waiters.
constexpr std::size_t kRestorePiece = 4096;
// Changes of the alarm words kept: one for every sixteen seconds the ring holds.
constexpr std::size_t kSecondsPerAlarmChange = 16;
constexpr std::size_t kFewestAlarmChanges = 64;

std::uint32_t UnixSecond(const RECEIVERSTATE& time) {
    return static_cast<std::uint32_t>(std::clamp<LONGLONG>(time.llUtcSecond, 0, std::numeric_limits<std::uint32_t>::max()));
}

template <class T>
T* Zeroed(std::size_t count) {
    // calloc hands large blocks as fresh pages, which stay untouched until written.
    void* p = std::calloc(count, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

std::atomic<History*>& Kept() {
    static std::atomic<History*> kept{nullptr};
    return kept;
}

}  // namespace

void History::Free::operator()(void* p) const { std::free(p); }

namespace {

// The capacity and a block more, in whole blocks: the seconds a block loses to another lap then
// lie further from the one written than the ring reaches. Only a receiver whose time jumps past
// the ring and back loses more: up to a block of the seconds it comes back to.
std::size_t SlotsFor(std::size_t capacity) { return (capacity + kBlockSeconds - 1) / kBlockSeconds * kBlockSeconds + kBlockSeconds; }

}  // namespace

History::History(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      slots_(SlotsFor(capacity_)),
      values_(Zeroed<Values>(slots_)),
      codes_(Zeroed<Codes>(slots_)),
      blocks_(Zeroed<Block>(slots_ / kBlockSeconds)),
      alarms_(Zeroed<AlarmChange>(std::max(capacity_ / kSecondsPerAlarmChange, kFewestAlarmChanges))),
      alarmCapacity_(std::max(capacity_ / kSecondsPerAlarmChange, kFewestAlarmChanges)) {}

History::~History() = default;

std::uint8_t History::FlagsLocked(std::size_t slot) const {
    return static_cast<std::uint8_t>(blocks_[slot / kBlockSeconds].flags[slot % kBlockSeconds / 2] >> (slot % 2 * 4) & 0xF);
}

bool History::HoldsLocked(std::uint32_t t) const {
    if (!any_ || t > newest_ || newest_ - t >= capacity_) return false;
    const std::size_t slot = t % slots_;
    return blocks_[slot / kBlockSeconds].lap == t / slots_ && (FlagsLocked(slot) & kKept);
}

void History::WriteLocked(std::uint32_t t, const Values& values, std::uint8_t mode, std::uint8_t gpsStatus, std::uint8_t flags) {
    // The newest second moves on, or back when the receiver's time went back past the ring: the
    // live time is what the ring is read by.
    if (!any_ || t > newest_ || newest_ - t >= capacity_) newest_ = t;
    any_ = true;
    const std::size_t slot = t % slots_;
    Block& block = blocks_[slot / kBlockSeconds];
    if (block.lap != t / slots_) {
        block.lap = static_cast<std::uint32_t>(t / slots_);
        std::memset(block.flags, 0, sizeof block.flags);
    }
    std::uint8_t& pair = block.flags[slot % kBlockSeconds / 2];
    const int shift = slot % 2 * 4;
    pair = static_cast<std::uint8_t>((pair & ~(0xF << shift)) | (kKept | (flags & kSampleFlags)) << shift);
    values_[slot] = values;
    codes_[slot] = Codes{mode, gpsStatus};
    // Changes older than the ring tell nothing any more.
    const std::uint32_t oldest = newest_ >= capacity_ ? newest_ - static_cast<std::uint32_t>(capacity_ - 1) : 0;
    while (alarmCount_ >= 2 && alarms_[(alarmHead_ + 1) % alarmCapacity_].t <= oldest) {
        alarmHead_ = (alarmHead_ + 1) % alarmCapacity_;
        --alarmCount_;
    }
}

void History::ChangedLocked() {
    ++changes_;
    changed_.notify_all();
}

void History::Record(const RECEIVERSTATE& state) {
    if (state.uKind != RS_PRIMARY && state.uKind != RS_SUPPLEMENTAL && state.uKind != RS_NO_CONTACT) return;
    const std::uint32_t primarySecond = state.uKind == RS_PRIMARY ? UnixSecond(state) : 0;
    std::lock_guard lock(mutex_);
    switch (state.uKind) {
    case RS_PRIMARY:
        WriteLocked(primarySecond, Values{kNone, kNone, kNone, kNone}, 0, 0, Sample::kConnected);
        live_ = true;
        liveSecond_ = liveWriteSecond_ = primarySecond;
        break;
    case RS_SUPPLEMENTAL: {
        // The values of the second whose primary packet came just before; a second one for the
        // same primary packet, or one with none before it, has no second of its own.
        if (!live_ || !HoldsLocked(liveSecond_)) return;
        const std::uint8_t flags = FlagsLocked(liveSecond_ % slots_);
        if (!(flags & Sample::kConnected) || (flags & Sample::kOscillator)) return;
        WriteLocked(liveSecond_,
                    Values{state.flPpsOffsetNs, state.flFrequencyOffsetPpb, state.flDacVolts, state.flTemperatureC},
                    static_cast<std::uint8_t>(state.iDisciplineMode), static_cast<std::uint8_t>(state.iGpsStatus),
                    static_cast<std::uint8_t>(flags | Sample::kOscillator));
        SetAlarmsLocked(liveSecond_, true, state.wCriticalAlarms, state.wMinorAlarms);
        liveWriteSecond_ = liveSecond_;
        break;
    }
    case RS_NO_CONTACT: {
        // Marked once, where the data stopped; the silence repeats every read time-out.
        if (!live_) return;
        live_ = false;
        if (!HoldsLocked(liveSecond_)) return;
        const std::uint32_t mark = liveSecond_ == std::numeric_limits<std::uint32_t>::max() ? liveSecond_ : liveSecond_ + 1;
        WriteLocked(mark, Values{kNone, kNone, kNone, kNone}, 0, 0, 0);
        liveWriteSecond_ = mark;
        break;
    }
    }
    ++liveWrites_;
    ChangedLocked();
}

void History::Restore(std::span<const Sample> samples) {
    while (!samples.empty()) {
        const std::span<const Sample> piece = samples.first(std::min(samples.size(), kRestorePiece));
        samples = samples.subspan(piece.size());
        std::lock_guard lock(mutex_);
        bool wrote = false;
        for (const Sample& s : piece) {
            if (any_ && s.t <= newest_ && newest_ - s.t >= capacity_) continue;  // older than the ring
            if (HoldsLocked(s.t)) continue;
            const bool values = s.HasOscillator() && s.Connected();
            if (any_ && s.t > newest_ && s.t - newest_ >= capacity_) continue;  // would push the live seconds out
            WriteLocked(s.t, values ? Values{s.ppsNs, s.mhzPpb, s.dacV, s.tempC} : Values{kNone, kNone, kNone, kNone},
                        values ? s.mode : std::uint8_t{0}, values ? s.gpsStatus : std::uint8_t{0},
                        static_cast<std::uint8_t>((values ? s.flags : s.flags & Sample::kConnected) | Sample::kRestored));
            if (values) SetAlarmsLocked(s.t, s.HasAlarms(), s.criticalAlarms, s.minorAlarms);
            wrote = true;
        }
        if (wrote) ChangedLocked();
    }
}

// The alarm words as a ring of changes, sorted by second. Live seconds come at its end; the
// reload's go in before them, so an insertion moves the shorter side.
void History::SetAlarmsLocked(std::uint32_t t, bool known, std::uint16_t critical, std::uint16_t minor) {
    auto at = [&](std::size_t i) -> AlarmChange& { return alarms_[(alarmHead_ + i) % alarmCapacity_]; };
    // Where the change went, or nowhere when it would have been the oldest of a full ring.
    constexpr std::size_t kNowhere = SIZE_MAX;
    auto insert = [&](std::size_t pos, const AlarmChange& change) -> std::size_t {
        if (alarmCount_ == alarmCapacity_) {  // the oldest change goes
            if (pos == 0) return kNowhere;
            alarmHead_ = (alarmHead_ + 1) % alarmCapacity_;
            --alarmCount_;
            --pos;
        }
        if (pos < alarmCount_ - pos) {
            alarmHead_ = (alarmHead_ + alarmCapacity_ - 1) % alarmCapacity_;
            for (std::size_t k = 0; k < pos; ++k) at(k) = at(k + 1);
        } else {
            for (std::size_t k = alarmCount_; k > pos; --k) at(k) = at(k - 1);
        }
        at(pos) = change;
        ++alarmCount_;
        return pos;
    };
    auto remove = [&](std::size_t pos) {
        if (pos < alarmCount_ - 1 - pos) {
            for (std::size_t k = pos; k > 0; --k) at(k) = at(k - 1);
            alarmHead_ = (alarmHead_ + 1) % alarmCapacity_;
        } else {
            for (std::size_t k = pos; k + 1 < alarmCount_; ++k) at(k) = at(k + 1);
        }
        --alarmCount_;
    };

    const AlarmChange words{t, critical, minor, known};
    // The change in force at t: the last one at or before it (the newest, nearly always).
    std::size_t after = alarmCount_;  // the index of the first change after t
    if (alarmCount_ && at(alarmCount_ - 1).t > t) {
        std::size_t lo = 0, hi = alarmCount_;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (at(mid).t <= t) lo = mid + 1;
            else hi = mid;
        }
        after = lo;
    }
    const AlarmChange current = after ? at(after - 1) : AlarmChange{0, 0, 0, false};
    if (current.SameWords(words)) return;
    // The seconds after t keep what they had.
    if (t < newest_ && !(after < alarmCount_ && at(after).t == t + 1)) {
        AlarmChange kept = current;
        kept.t = t + 1;
        after = insert(after, kept);
        if (after == kNowhere) return;
    }
    std::size_t pos;
    if (after && at(after - 1).t == t) {
        pos = after - 1;
        at(pos) = words;
    } else {
        pos = insert(after, words);
        if (pos == kNowhere) return;
    }
    if (pos + 1 < alarmCount_ && at(pos + 1).SameWords(words)) remove(pos + 1);
    if ((pos > 0 && at(pos - 1).SameWords(words)) || (pos == 0 && !known)) remove(pos);
}

void History::CopyLocked(std::uint64_t from, std::uint64_t to, std::size_t most, std::vector<Sample>& out) const {
    out.clear();
    if (!any_ || from > to) return;
    const std::uint64_t oldest = newest_ >= capacity_ ? newest_ - (capacity_ - 1) : 0;
    const std::uint64_t lo = std::max(from, oldest), hi = std::min<std::uint64_t>(to, newest_);
    if (lo > hi) return;
    const std::uint64_t end = hi - lo >= most ? lo + most - 1 : hi;
    // The alarm change in force at lo, then each one as the seconds reach it.
    std::size_t change = 0;
    {
        std::size_t l = 0, h = alarmCount_;
        while (l < h) {
            const std::size_t mid = (l + h) / 2;
            if (alarms_[(alarmHead_ + mid) % alarmCapacity_].t <= lo) l = mid + 1;
            else h = mid;
        }
        change = l;  // one past the change in force
    }
    for (std::uint64_t t = lo; t <= end; ++t) {
        const std::uint32_t second = static_cast<std::uint32_t>(t);
        if (!HoldsLocked(second)) continue;
        while (change < alarmCount_ && alarms_[(alarmHead_ + change) % alarmCapacity_].t <= second) ++change;
        const std::size_t slot = second % slots_;
        const Values& v = values_[slot];
        Sample s;
        s.t = second;
        s.ppsNs = v.ppsNs, s.mhzPpb = v.mhzPpb, s.dacV = v.dacV, s.tempC = v.tempC;
        s.mode = codes_[slot].mode, s.gpsStatus = codes_[slot].gpsStatus;
        s.flags = static_cast<std::uint8_t>(FlagsLocked(slot) & kSampleFlags);
        if (s.HasOscillator() && change) {
            const AlarmChange& words = alarms_[(alarmHead_ + change - 1) % alarmCapacity_];
            if (words.known) {
                s.criticalAlarms = words.critical, s.minorAlarms = words.minor;
                s.flags |= Sample::kAlarms;
            }
        }
        out.push_back(s);
    }
}

Held History::Copy(std::uint64_t from, std::uint64_t to, std::vector<Sample>& out) const {
    std::lock_guard lock(mutex_);
    CopyLocked(from, to, SIZE_MAX, out);
    const std::uint64_t next = any_ ? std::uint64_t{newest_} + 1 : 0;
    return {out.empty() ? next : out.front().t, next};
}

std::uint64_t History::CopyPart(std::uint64_t from, std::uint64_t to, std::size_t most, std::vector<Sample>& out) const {
    std::lock_guard lock(mutex_);
    CopyLocked(from, to, std::max<std::size_t>(most, 1), out);
    if (!any_) return 0;
    const std::uint64_t oldest = newest_ >= capacity_ ? newest_ - (capacity_ - 1) : 0;
    const std::uint64_t lo = std::max(from, oldest), hi = std::min<std::uint64_t>(to, newest_);
    if (lo > hi || hi - lo < most) return 0;
    return lo + most;
}

std::uint64_t History::Next() const {
    std::lock_guard lock(mutex_);
    return any_ ? std::uint64_t{newest_} + 1 : 0;
}

std::uint64_t History::Changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

std::optional<History::LiveWrite> History::NewestLive() const {
    std::lock_guard lock(mutex_);
    if (liveWrites_ == 0) return std::nullopt;
    return LiveWrite{liveWriteSecond_, liveWrites_};
}

std::uint64_t History::WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return changes_ != seen; });
    return changes_;
}

void History::Clear() {
    std::lock_guard lock(mutex_);
    std::memset(static_cast<void*>(values_.get()), 0, slots_ * sizeof(Values));
    std::memset(static_cast<void*>(codes_.get()), 0, slots_ * sizeof(Codes));
    std::memset(static_cast<void*>(blocks_.get()), 0, slots_ / kBlockSeconds * sizeof(Block));
    any_ = live_ = false;
    newest_ = liveSecond_ = liveWriteSecond_ = 0;
    liveWrites_ = 0;
    alarmHead_ = alarmCount_ = 0;
    ChangedLocked();
}

std::size_t HistoryCapacity() {
    const settings::Settings& s = settings::Get();
    return s.logDirectory.empty() ? kHistorySamples : static_cast<std::size_t>(s.logDays) * kSecondsPerDay;
}

History* TheHistory() { return Kept().load(std::memory_order_acquire); }

void KeepHistory() {
    static History history(HistoryCapacity());
    Kept().store(&history, std::memory_order_release);
}

}  // namespace skv::metrics
