/*
 * _exit runs no static destructors and flushes no streams, so the directory removal and both
 * flushes must come before it.
 */
#include <unistd.h>

#include <cstdio>

#include "platform_testing.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace skv::testing {

void RemovePrivateInstanceDirectory();

void EndTestProcess(int code) {
#if defined(__SANITIZE_ADDRESS__)
    // A leak turns only 0 into 1; a failing test keeps its own code.
    if (__lsan_do_recoverable_leak_check() != 0 && code == 0) code = 1;
#endif
    RemovePrivateInstanceDirectory();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace skv::testing
