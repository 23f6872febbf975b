// The public shared-memory reference clock that time daemons read: one System V segment per
// unit, one sample in it, written under the count protocol.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <memory>
#include <string>

namespace skv::refclock {

constexpr key_t kKeyBase = 0x4E545030;

// The record as 64-bit hosts lay it out.
struct ShmTime {
    int mode;
    int count;
    time_t clockSeconds;
    int clockMicroseconds;
    time_t receiveSeconds;
    int receiveMicroseconds;
    int leap;
    int precision;
    int nsamples;
    int valid;
    unsigned clockNanoseconds;
    unsigned receiveNanoseconds;
    int spare[8];
};
static_assert(sizeof(ShmTime) == 96);
static_assert(offsetof(ShmTime, clockSeconds) == 8 && offsetof(ShmTime, clockMicroseconds) == 16);
static_assert(offsetof(ShmTime, receiveSeconds) == 24 && offsetof(ShmTime, receiveMicroseconds) == 32);
static_assert(offsetof(ShmTime, leap) == 36 && offsetof(ShmTime, precision) == 40);
static_assert(offsetof(ShmTime, nsamples) == 44 && offsetof(ShmTime, valid) == 48);
static_assert(offsetof(ShmTime, clockNanoseconds) == 52 && offsetof(ShmTime, receiveNanoseconds) == 56);
static_assert(offsetof(ShmTime, spare) == 60);

struct Sample {
    timespec clock;    // the receiver's time
    timespec receive;  // the host's real time when it came in
};

class Segment {
public:
    // Attaches the unit's segment, made owner-only when it does not exist yet; an existing one
    // (the daemon's) is used as it is, unless another user owns or made it, or group or others
    // may write it: whoever may write the sample steers the host's clock. Null with `why` set
    // (one short clause) when it is refused or cannot be had.
    static std::unique_ptr<Segment> Attach(int unit, std::string* why);
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // `maker`: the process that made an existing segment which nothing had attached, as a
    // monitor that ended leaves it; 0 when made here or when another (a daemon) was attached.
    Segment(void* address, int unit, int id, bool madeHere, int maker = 0)
        : address_(address), unit_(unit), id_(id), madeHere_(madeHere), maker_(maker) {}

    int id() const { return id_; }
    bool madeHere() const { return madeHere_; }
    // Whose it is, for the operator: "made here, 0600", "the daemon's", or what left it.
    std::string Origin() const;
    // Whether the unit's key still names this segment and it is not marked destroyed: a segment
    // removed (ipcrm, systemd's RemoveIPC) lives on for whoever is attached, read by no daemon.
    // The feed asks about once a second and moves to the segment the key names now.
    bool StillCurrent() const;

    // Count protocol: a reader that sees the same count before and after its copy, and the
    // valid flag set in between, has one whole sample: valid cleared, count bumped, the fields,
    // count bumped, valid set, with a full fence between each.
    void Write(const Sample& sample);

private:
    void* address_;
    int unit_;
    int id_;
    bool madeHere_;
    int maker_;
};

}  // namespace skv::refclock
