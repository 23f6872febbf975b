#include "refclock/shm_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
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
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}
template <class T>
T Get(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

}  // namespace

std::unique_ptr<Segment> Segment::Attach(int unit, std::string* error) {
    const key_t key = kKeyBase + unit;
    int id = ::shmget(key, sizeof(ShmTime), 0);
    if (id < 0 && errno == ENOENT) {
        id = ::shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0600);
        if (id < 0 && errno == EEXIST) id = ::shmget(key, sizeof(ShmTime), 0);
    }
    if (id < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        *error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<Segment>(address);
}

Segment::~Segment() { ::shmdt(address_); }

void Segment::Write(const Sample& s) {
    ShmTime& t = *static_cast<ShmTime*>(address_);
    Put(t.valid, 0);
    Put(t.mode, 1);
    Put(t.count, Get(t.count) + 1);
    Put(t.clockSeconds, s.clock.tv_sec);
    Put(t.clockMicroseconds, static_cast<int>(s.clock.tv_nsec / 1000));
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
