// SKELVORIN_RECORD: the raw bytes the receiver's line delivered, as they came and nothing else,
// for a bug report, with what the recording is in FILE.txt beside it. The reader thread only
// copies into a fixed ring; a thread of the recording's own waits on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace skv::serial {

class Recording {
public:
    // Nothing is opened yet: the recording's thread opens `path` (emptied) and `path`.txt,
    // which tells `device`, the version and the start. It stops at `limit` bytes.
    Recording(std::string path, std::uint64_t limit, std::string device);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // The reader's path: copies into the ring and wakes the thread; never waits on it.
    void Put(const unsigned char* bytes, std::size_t count);
    // Writes what is in the ring, syncs, and tells in FILE.txt how it ended; waits a little for
    // that at most. The recording takes nothing more.
    void Finish();

    struct Ring;

private:
    std::unique_ptr<Ring> ring_;
};

// The process's recording, started with the first open of "COM1:" when the settings ask for one.
void StartRecording(const std::string& device);
void RecordLine(const unsigned char* bytes, std::size_t count);
void FinishRecording();

}  // namespace skv::serial
