// Units of the time daemons' shared memory for tests. The keys are machine-wide, so each test
// takes a unit that nothing else holds, and removes its segment afterwards.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>

constexpr key_t kShmKeyBase = 0x4E545030;

// A unit with no segment, or -1. Starts at a place of its own so parallel tests rarely meet;
// units below 64, which a real daemon may use, are left alone.
inline int FreeShmUnit() {
    for (int i = 0; i < 192; ++i) {
        int unit = 64 + static_cast<int>((static_cast<unsigned>(::getpid()) * 7u + static_cast<unsigned>(i)) % 192u);
        if (::shmget(kShmKeyBase + unit, 0, 0) < 0 && errno == ENOENT) return unit;
    }
    return -1;
}

// A segment made here for a unit of its own, as a daemon makes it; removed with the object.
class ShmUnit {
public:
    explicit ShmUnit(int permissions = 0600, size_t size = 96) {
        for (int tries = 0; tries < 192 && id_ < 0; ++tries) {
            unit_ = FreeShmUnit();
            if (unit_ < 0) return;
            id_ = ::shmget(kShmKeyBase + unit_, size, IPC_CREAT | IPC_EXCL | permissions);
        }
        if (id_ >= 0) address_ = ::shmat(id_, nullptr, 0);
        if (address_ == reinterpret_cast<void*>(-1)) address_ = nullptr;
    }
    ~ShmUnit() {
        if (address_) ::shmdt(address_);
        if (id_ >= 0) ::shmctl(id_, IPC_RMID, nullptr);
    }
    ShmUnit(const ShmUnit&) = delete;
    ShmUnit& operator=(const ShmUnit&) = delete;

    bool ok() const { return address_ != nullptr; }
    int unit() const { return unit_; }
    int id() const { return id_; }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(address_); }
    unsigned char* data() { return static_cast<unsigned char*>(address_); }

private:
    int unit_ = -1;
    int id_ = -1;
    void* address_ = nullptr;
};
