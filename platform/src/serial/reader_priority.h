// The thread that reads a serial line runs real-time (SCHED_FIFO) when the process may: a busy
// host then delays neither its wake-up nor the time stamp of the bytes it reads.
#pragma once

namespace skv::serial {

// Modest: above every normal thread, which is all the reader needs; below the threaded
// interrupt handlers (priority 50) that bring its bytes in, and below a time daemon run at a
// higher real-time priority. The service unit's LimitRTPRIO= allows exactly this.
constexpr int kReaderPriority = 10;

// How the reader thread runs now, as the operator is told: not known before its first read.
enum class ReaderScheduling { Unknown, RealTime, Normal };
ReaderScheduling CurrentReaderScheduling();

// Called by ReadFile. On a thread's first read, when CreateThread started that thread: raised
// to kReaderPriority with SCHED_RESET_ON_FORK, so that nothing it starts inherits the policy, or, when the process may not, one line (once per process) saying so.
void RaiseReader();
// A read failed: a thread that retries at once must not spin at real-time priority, so it is
// back to the normal policy from now on.
void LowerReader();

}  // namespace skv::serial
