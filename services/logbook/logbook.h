// SKELVORIN_LOG: the receiver's log of every second, kept in a file a UTC day and read back into
// the history at start. All its disk work is on two threads of its own: the UI thread and the
// reader only record into the history, as they do without a log.
#pragma once

namespace skv::logbook {

// Before WinMain, on the UI thread. With a log: the history is kept from the first packet on and
// says it is loading; the first time the UI thread waits with the port open and the window
// shown (after the first paint), the log's directory is taken (flock: one monitor a directory),
// the old days are read back behind the live packets, and the live seconds are written as they
// come.
void WatchTheStart();

// At the end: what is still to be written, written, and the day's file synced; waits a little
// for the disk at most (2 s).
void Finish();

}  // namespace skv::logbook
