// The process's signals. Every one whose default would end the process ends it the ordinary
// way, through the shell's close, or is ignored; a fault gives the line back before it dies.
#pragma once

namespace skv::entry {

// Before any thread exists, so that every thread inherits the mask: blocks the signals that
// end the program the ordinary way (and SIGUSR1, the snapshot, and SIGCONT, which the serial
// reader takes itself), ignores those that only tell a write of its own failure, and installs
// the handler of the faults. The descriptor the blocked ones arrive on, or -1.
int TakeSignals();

// The UI thread's wait source for that descriptor (its context points at it).
bool OnSignal(void* context);

}  // namespace skv::entry
