// Which threads run the system's own routines: those that CreateThread started. The platform
// gives such a thread what its work needs (the serial reader's real-time priority); the
// platform's own helper threads and a test's threads keep the defaults.
#pragma once

namespace skv::thread_role {

// On the new thread, before its routine runs.
void MarkSystemThread();
bool IsSystemThread();

}  // namespace skv::thread_role
