/*
 * Finds or creates one unit's System V segment, checks it, maps it and writes the samples that
 * another process reads. Attach stops at the first check that fails and hands back the reason; a
 * segment is mapped only after its owner, mode and size have passed. Each Write replaces the
 * previous sample in the one record. Nothing here takes a lock: the feed makes its calls with its
 * own mutex held.
 */
#include "refclock/shm_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace skv::refclock {
namespace {

// A serial line's time stamps are good to about a millisecond: 2^-10 s.
constexpr int kPrecision = -10;
constexpr int kSamples = 3;
constexpr int kNoLeapWarning = 0;

// Another process reads the record as it changes. Every store is a release, so each one is
// seen only after all that were written before it: the first count bump before any field, the
// fields before the second bump, and that before valid.
template <class T>
void Put(T& field, T value) {
    // A lock inside this process would mean nothing to the reader in another one, so each field
    // must be atomic without it.
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}
template <class T>
T Get(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

}  // namespace

std::unique_ptr<Segment> Segment::Attach(int unit, std::string* why) {
    const key_t key = kKeyBase + unit;
    bool made = false;
    // Size 0 without IPC_CREAT finds a segment of whatever size and makes none; the size is
    // checked below.
    int id = ::shmget(key, 0, 0);
    if (id < 0 && errno == ENOENT) {
        // IPC_EXCL keeps `made` true only for a segment created here. If another process creates
        // it between the two calls, EEXIST leads to a second lookup and that segment goes through
        // the same checks.
        id = ::shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0600);
        made = id >= 0;
        if (id < 0 && errno == EEXIST) id = ::shmget(key, 0, 0);
    }
    char text[128];
    if (id < 0) {
        std::snprintf(text, sizeof text, "%s", std::strerror(errno));
        *why = text;
        return nullptr;
    }
    shmid_ds ds{};
    if (::shmctl(id, IPC_STAT, &ds) != 0) {
        if (errno == EACCES)
            std::snprintf(text, sizeof text, "segment %d is not this user's (a daemon's segment needs CAP_IPC_OWNER)", id);
        else
            std::snprintf(text, sizeof text, "segment %d: %s", id, std::strerror(errno));
        *why = text;
        return nullptr;
    }
    const uid_t self = ::geteuid();
    const mode_t mode = ds.shm_perm.mode & 0777;
    if ((ds.shm_perm.uid != 0 && ds.shm_perm.uid != self) || (ds.shm_perm.cuid != 0 && ds.shm_perm.cuid != self)) {
        std::snprintf(text, sizeof text, "segment %d belongs to uid %u, neither root nor this user (uid %u)", id,
                      static_cast<unsigned>(ds.shm_perm.uid != 0 && ds.shm_perm.uid != self ? ds.shm_perm.uid : ds.shm_perm.cuid),
                      static_cast<unsigned>(self));
        *why = text;
        return nullptr;
    }
    // Mode 0644 passes, since others may only read; 0620 leaves 0020 and is refused.
    if (mode & 0022) {
        std::snprintf(text, sizeof text, "segment %d lets group or others write it (mode 0%03o)", id, static_cast<unsigned>(mode));
        *why = text;
        return nullptr;
    }
    if (ds.shm_segsz < sizeof(ShmTime)) {
        std::snprintf(text, sizeof text, "segment %d has %zu bytes, fewer than the %zu of the record", id,
                      static_cast<std::size_t>(ds.shm_segsz), sizeof(ShmTime));
        *why = text;
        return nullptr;
    }
    // `ds` was filled before this call, so its shm_nattch does not count this process's own
    // attachment.
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        std::snprintf(text, sizeof text, "segment %d: %s", id, std::strerror(errno));
        *why = text;
        return nullptr;
    }
    // Nobody attached: no daemon reads it yet, and whoever made it (an earlier monitor) is gone.
    const int maker = !made && ds.shm_nattch == 0 ? static_cast<int>(ds.shm_cpid) : 0;
    return std::make_unique<Segment>(address, unit, id, made, maker);
}

std::string Segment::Origin() const {
    if (madeHere_) return "made here, 0600";
    if (maker_ != 0) return "left by process " + std::to_string(maker_) + ", no daemon attached yet";
    return "the daemon's";
}

bool Segment::StillCurrent() const {
    if (::shmget(kKeyBase + unit_, 0, 0) != id_) return false;
    shmid_ds ds{};
    return ::shmctl(id_, IPC_STAT, &ds) == 0 && (ds.shm_perm.mode & SHM_DEST) == 0;
}

// Only detaches: the segment and its last sample stay for the daemon or a later Attach.
Segment::~Segment() { ::shmdt(address_); }

// From a count of 6, the fields change under 7 and are complete at 8, so a copy that overlaps them
// sees the count move. Each bump is a separate load and store, so two calls must not overlap.
void Segment::Write(const Sample& s) {
    ShmTime& t = *static_cast<ShmTime*>(address_);
    Put(t.valid, 0);
    Put(t.mode, 1);
    Put(t.count, Get(t.count) + 1);
    Put(t.clockSeconds, s.clock.tv_sec);
    Put(t.clockMicroseconds, static_cast<int>(s.clock.tv_nsec / 1000));
    // The whole fraction again, not the rest after the microseconds: 123456789 ns is stored as
    // 123456 and 123456789.
    Put(t.clockNanoseconds, static_cast<unsigned>(s.clock.tv_nsec));
    Put(t.receiveSeconds, s.receive.tv_sec);
    Put(t.receiveMicroseconds, static_cast<int>(s.receive.tv_nsec / 1000));
    Put(t.receiveNanoseconds, static_cast<unsigned>(s.receive.tv_nsec));
    Put(t.leap, kNoLeapWarning);
    Put(t.precision, kPrecision);
    Put(t.nsamples, kSamples);
    Put(t.count, Get(t.count) + 1);
    Put(t.valid, 1);
}

}  // namespace skv::refclock
