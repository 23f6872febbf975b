// Whether a thread is blocked in poll: a reader that waits there sees bytes as they come, so a
// test sends only once its reader waits, or the bytes are found queued and have no known
// arrival.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// /proc/PID/task/TID/syscall starts with the number of the call the thread is blocked in.
inline bool WaitsInPoll(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && (number == SYS_ppoll || number == SYS_poll);
}

// The serial reader's own wait: a ppoll of two descriptors, the line and its port's wake.
inline bool WaitsOnALine(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string fds, count;
    return (in >> number >> fds >> count) && number == SYS_ppoll && count == "0x2";
}

// Waits (at most `patience`) until the thread is blocked in poll.
inline bool UntilWaitsInPoll(pid_t pid, pid_t tid, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + patience;
    while (!WaitsInPoll(pid, tid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
