/*
 * Tries once per thread to move the calling thread to real-time scheduling, and moves it back on
 * request. Two thread-local flags keep each thread's attempt and outcome its own, while one
 * process-wide atomic holds the latest outcome for CurrentReaderScheduling to read without a lock.
 * Lowering leaves the tried flag set, so a thread that was lowered is not raised again by later
 * calls.
 */
#include "serial/reader_priority.h"

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/thread_role.h"

namespace skv::serial {
namespace {

thread_local bool t_tried = false;
thread_local bool t_raised = false;
std::atomic<ReaderScheduling> g_scheduling{ReaderScheduling::Unknown};

std::string SoftLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) return "unknown";
    if (limit.rlim_cur == RLIM_INFINITY) return "unlimited";
    return std::to_string(limit.rlim_cur);
}

}  // namespace

void RaiseReader() {
    if (t_tried || !thread_role::IsSystemThread()) return;
    t_tried = true;
    sched_param param{};
    param.sched_priority = kReaderPriority;
    // Reset on fork: a thread or process started from here does not inherit the priority.
    if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
        t_raised = true;
        g_scheduling.store(ReaderScheduling::RealTime, std::memory_order_relaxed);
        return;
    }
    // Saved before anything else runs, since a later call may overwrite errno.
    int error = errno;
    g_scheduling.store(ReaderScheduling::Normal, std::memory_order_relaxed);
    static std::atomic<bool> told{false};
    // The exchange returns the old value, so of several threads that fail at once just one goes on
    // to log.
    if (told.exchange(true)) return;
    std::string why = error == EPERM ? "needs CAP_SYS_NICE or RLIMIT_RTPRIO " + std::to_string(kReaderPriority) +
                                           " (this process has RLIMIT_RTPRIO " + SoftLimit() + ")"
                                     : std::string(std::strerror(error));
    log::Linef(log::Priority::Notice,
               "skelvorin: reading the serial line at normal priority: real-time scheduling (SCHED_FIFO %d) %s; "
               "on a busy host the receiver's times may be stamped late",
               kReaderPriority, why.c_str());
}

void LowerReader() {
    // A thread that was not raised has nothing to undo, and leaves the shared outcome as it is.
    if (!t_raised) return;
    t_raised = false;
    sched_param param{};
    ::sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &param);
    g_scheduling.store(ReaderScheduling::Normal, std::memory_order_relaxed);
}

ReaderScheduling CurrentReaderScheduling() { return g_scheduling.load(std::memory_order_relaxed); }

}  // namespace skv::serial
