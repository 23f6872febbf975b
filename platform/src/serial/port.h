// An open serial port. The descriptor belongs to this object and is closed only when the last
// call using it is done, so a read racing with CloseHandle never reaches a reused descriptor.
#pragma once

#include <termios.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/handles.h"
#include "platform/serial.h"
#include "serial/port_problem.h"

namespace skv::serial {

// How often a hung-up line is opened again while it stays away.
inline constexpr std::chrono::seconds kReopenEvery{1};

// When a chunk of bytes came in: the host's real time and the monotonic time of the read that
// got them. `fresh`: they came in just then. Bytes that waited in the kernel (the read found
// them already queued, or a stalled, stopped or suspended reader came back to them late) have
// no known arrival: their times are when they were read, not when the receiver sent them.
// Fresh is read within 250 ms of the reader's watch and no more than a second of line time:
// a backlog stays stale until the reader has drained it.
struct Arrival {
    std::uint64_t first;  // index of the chunk's first byte among those delivered
    timespec realtime;
    std::int64_t steadyNanos;
    bool fresh;
};

class Port {
public:
    Port(int fd, int wake, std::string name, std::string path);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int fd() const { return fd_; }
    // Readable once the port is closed; never drained, so every waiting reader sees it.
    int wake() const { return wake_; }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

    COMMTIMEOUTS Timeouts() const;
    void SetTimeouts(const COMMTIMEOUTS& timeouts);

    void Close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    // Arrival times, counted in the bytes ReadFile has delivered: each chunk that came in is
    // noted with the times when it was read, so a byte's arrival does not depend on how reads
    // group the bytes. Only the reader notes and delivers.
    std::uint64_t Delivered() const;
    std::size_t ArrivalMark() const;
    void NoteArrival(const Arrival& arrival);
    // A successful read hands on `count` bytes; a failed one forgets what it noted since `mark`.
    void Deliver(std::uint32_t count);
    void DropArrivals(std::size_t mark);
    // The chunk that holds the byte with this index; false when it is not delivered or no
    // longer held.
    bool ArrivalOf(std::uint64_t index, Arrival* arrival) const;
    // The reader's watch: the monotonic time (nanoseconds) after which whatever is queued now
    // came in; 0 while that is not known (nothing read yet, a hang-up). Reader only.
    std::int64_t WatchedAt() const { return watchedAt_.load(std::memory_order_relaxed); }
    void SetWatchedAt(std::int64_t at) { watchedAt_.store(at, std::memory_order_relaxed); }
    // How long one byte takes on the line at the last settings (start, data, parity and stop
    // bits), in nanoseconds.
    std::int64_t ByteNanos() const;

    // What a reopened device gets again: the last line settings and the raised modem lines.
    void RememberLine(const termios& line);
    void RememberModemLines(int raised, int lowered);
    // After a hang-up: opens the same path again, at most every kReopenEvery, and on success puts
    // the new device behind the same descriptor. True when the line is back.
    bool TryReopen(std::chrono::steady_clock::time_point now);
    // When the next reopen may be tried.
    std::chrono::steady_clock::time_point NextReopen() const;
    // True the first time a read finds the line hung up since it was opened or reopened.
    bool NoteHangUp() { return !hungUp_.exchange(true, std::memory_order_relaxed); }

    // The process is ending: the line's exclusive mode goes now, and no reopen takes it again.
    void Release();

private:
    // Enough for a packet of any size to be looked up well after its first byte.
    static constexpr std::size_t kArrivals = 1024;

    int fd_;
    int wake_;
    std::string name_;
    std::string path_;
    mutable std::mutex mutex_;
    COMMTIMEOUTS timeouts_{};
    std::atomic<bool> closed_{false};
    std::array<Arrival, kArrivals> arrivals_{};
    std::size_t arrivalCount_ = 0;  // noted so far; the newest is at (count - 1) % kArrivals
    std::uint64_t delivered_ = 0;
    std::atomic<std::int64_t> watchedAt_{0};
    std::optional<termios> line_;
    int raisedLines_ = 0;
    std::chrono::steady_clock::time_point nextReopen_{};
    bool released_ = false;
    std::atomic<bool> hungUp_{false};
};

// Opens the device for exclusive use, as CreateFileW does; the descriptor, or -1 with errno set
// and `step` telling what refused it.
int OpenExclusive(const std::string& path, OpenStep& step);
// Closes what OpenExclusive gave, exclusive mode first: the kernel keeps that mark on a terminal
// whose other end is still open (a pseudo-terminal, a line that ldattach or socat holds), and
// the next opener would find it in use.
void CloseExclusive(int fd);

// Every way out of the process ends here: each port still alive, closed or not (a reader thread
// may hold the last reference), gives up its exclusive mode. SIGKILL cannot be helped.
void ReleaseExclusiveHolds();
// The same from a handler of a fatal signal: async-signal-safe, it takes no lock and allocates
// nothing, only clearing the mark on each descriptor a port holds.
void ReleaseExclusiveHoldsFromSignal();
// Whether any port is open now.
bool AnyPortOpen();

// The modem-line requests (TIOCMBIS, TIOCMBIC, TIOCMGET) of every port, through one place
// that tests stand in for: a pseudo-terminal has no modem lines. -1 with errno when refused.
int ModemLines(int fd, unsigned long request, int& bits);

// A port could not be opened or set up: the program then ends because of it, and says so in its
// exit status.
void NoteSetupFailure();
bool SetupFailed();

using PortTable = HandleTable<Port, HandleKind::File>;
PortTable& Ports();

// Handle values are 32 bits; anything wider is no handle, not one to be truncated into one.
bool Fits32(HANDLE handle);
// The port behind a handle, or null (with the last error set) when the handle is not an open port.
std::shared_ptr<Port> Lookup(HANDLE handle);
// The chunk of a delivered byte that came in as the reader watched; false (with the last error
// set) when the handle is no open port or the byte's arrival is not known.
bool KnownArrival(HANDLE handle, std::uint64_t index, Arrival* arrival);

}  // namespace skv::serial
