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

void Fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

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
    // Another process reads these as they change: every access goes to memory, in order.
    volatile ShmTime* t = static_cast<volatile ShmTime*>(address_);
    t->valid = 0;
    Fence();
    t->mode = 1;
    t->count = t->count + 1;
    Fence();
    t->clockSeconds = s.clock.tv_sec;
    t->clockMicroseconds = static_cast<int>(s.clock.tv_nsec / 1000);
    t->clockNanoseconds = static_cast<unsigned>(s.clock.tv_nsec);
    t->receiveSeconds = s.receive.tv_sec;
    t->receiveMicroseconds = static_cast<int>(s.receive.tv_nsec / 1000);
    t->receiveNanoseconds = static_cast<unsigned>(s.receive.tv_nsec);
    t->leap = kNoLeapWarning;
    t->precision = kPrecision;
    t->nsamples = kSamples;
    Fence();
    t->count = t->count + 1;
    Fence();
    t->valid = 1;
}

}  // namespace skv::refclock
