// Replaces the global operator new of the test program that includes it (include it once) to
// count the allocations a thread makes inside an AllocationCounter's lifetime.
#pragma once

#include <cstdlib>
#include <new>

namespace allocation_counter {
inline thread_local bool t_counting = false;
inline thread_local int t_allocations = 0;
}  // namespace allocation_counter

void* operator new(std::size_t size) {
    if (allocation_counter::t_counting) ++allocation_counter::t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Out of line, so that the compiler does not pair an inlined new with free.
[[gnu::noinline]] static void Release(void* p) noexcept { std::free(p); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

class AllocationCounter {
public:
    AllocationCounter() {
        allocation_counter::t_allocations = 0;
        allocation_counter::t_counting = true;
    }
    ~AllocationCounter() { allocation_counter::t_counting = false; }
    int Count() const { return allocation_counter::t_allocations; }
};
