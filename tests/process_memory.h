// What a process holds in memory, read from /proc: for the tests and the benchmark scripts.
// Plain C++ with no project header.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace proc {

// Built with AddressSanitizer or ThreadSanitizer, whose allocators keep what is freed and whose
// shadow memory counts as the process's own: its figures are not the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A figure of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long StatusKilobytes(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// The process's peak (VmHWM) set back to what it holds now, so that the next reading is the peak
// from here on; false when the kernel refuses.
inline bool ResetPeak(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), O_WRONLY | O_CLOEXEC);
    const bool reset = fd >= 0 && ::write(fd, "5", 1) == 1;
    if (fd >= 0) ::close(fd);
    return reset;
}

}  // namespace proc
