// Replaces the global operator new of the program that includes it (include it once) to count
// allocations: those of one thread inside an AllocationCounter's lifetime, and those of the whole
// process (AllocationsSoFar) for paths that cross threads.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_counter {
inline thread_local bool t_counting = false;
inline thread_local int t_allocations = 0;
inline std::atomic<long long> g_allocations{0};
}  // namespace allocation_counter

void* operator new(std::size_t size) {
    allocation_counter::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (allocation_counter::t_counting) ++allocation_counter::t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The library's own nothrow forms (stable_sort's buffer) must come from the same malloc too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Out of line, so that the compiler does not pair an inlined new with free.
[[gnu::noinline]] static void Release(void* p) noexcept { std::free(p); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

// Every allocation of the process so far.
inline long long AllocationsSoFar() { return allocation_counter::g_allocations.load(std::memory_order_relaxed); }

class AllocationCounter {
public:
    AllocationCounter() {
        allocation_counter::t_allocations = 0;
        allocation_counter::t_counting = true;
    }
    ~AllocationCounter() { allocation_counter::t_counting = false; }
    int Count() const { return allocation_counter::t_allocations; }
};
