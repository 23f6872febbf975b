/*
 * Takes a byte stream from one reader thread into a fixed ring and lets a second thread write it
 * to a file, so that the reader does not wait on the disk. Put advances one running total and Run
 * another; the difference is what the ring still holds, and an eventfd tells Run to look again. A
 * reason to stop closes the ring to new bytes, but unless a write fails Run drains what was
 * accepted before it ends the note. StartRecording makes the process's one instance, and without
 * it RecordLine and FinishRecording do nothing.
 */
#include "serial/recording.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.h"
#include "core/own_file.h"
#include "core/settings.h"
#include "core/version.h"
#include "core/write_all.h"

namespace skv::serial {
namespace {

// A minute of the line at its full 9600 baud: the disk may stall that long before a byte is lost.
constexpr std::size_t kRingBytes = 64 * 1024;

// None is the one state in which Put accepts bytes. Finished is set by End, after the reason has
// gone into the note.
enum class Stop { None, Full, Overrun, Failed, Finished };

std::string UtcNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1'000'000);
    return text;
}

}  // namespace

// Both totals count bytes since the start and are not wrapped themselves; only the offset into the
// ring is: a total of 65,636 lies at 65,636 % 65,536 = 100. The rules are taken <= put <= limit,
// and put - taken <= kRingBytes.
struct Recording::Ring {
    std::string path, device;
    std::uint64_t limit;
    // Zeroed here, so that its pages are touched before the reader copies into them: a page fault
    // on the reader's path would delay the next time stamp.
    std::unique_ptr<unsigned char[]> bytes = std::make_unique<unsigned char[]>(kRingBytes);
    std::atomic<std::uint64_t> put{0};    // written by the reader alone
    std::atomic<std::uint64_t> taken{0};  // written by the recording's thread alone
    std::atomic<Stop> stop{Stop::None};   // the first reason wins
    std::atomic<bool> finishing{false};
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread thread;

    // The eventfd keeps a count, so a wake sent while Run is busy writing is still there at its
    // next poll. Being non-blocking, it cannot hold up the reader.
    void Wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake.Get(), &one, sizeof one);
    }
    // Exchanging only from None keeps a later reason from replacing the first. The wake is needed
    // because no new bytes may follow to make Run look.
    void StopFor(Stop why) {
        Stop none = Stop::None;
        stop.compare_exchange_strong(none, why);
        Wake();
    }

    void Put(const unsigned char* data, std::size_t count) {
        if (stop.load(std::memory_order_relaxed) != Stop::None || finishing.load(std::memory_order_relaxed)) return;
        const std::uint64_t at = put.load(std::memory_order_relaxed);
        // Cannot wrap below zero, because n is cut to the room left and put therefore never passes
        // the limit.
        const std::uint64_t room = limit - at;
        const std::size_t n = count < room ? count : static_cast<std::size_t>(room);
        // A chunk that does not fit is dropped whole and ends the recording, so the file has no
        // gap in its middle: with 65,000 bytes waiting, 1,000 more would make 66,000, over 65,536.
        // The acquire pairs with Run's release of taken, so space is reused only after its bytes
        // were written out.
        if (at + n - taken.load(std::memory_order_acquire) > kRingBytes) return StopFor(Stop::Overrun);
        const std::size_t start = static_cast<std::size_t>(at % kRingBytes);
        // The part that fits before the ring's end; the rest goes to its front. From offset
        // 65,500, 100 bytes split into 36 and 64; without a wrap the second copy has length zero.
        const std::size_t head = n < kRingBytes - start ? n : kRingBytes - start;
        std::memcpy(bytes.get() + start, data, head);
        std::memcpy(bytes.get(), data + head, n - head);
        // Published after the copies, with release, so that Run cannot see the new total before
        // the bytes behind it.
        put.store(at + n, std::memory_order_release);
        if (at + n == limit) return StopFor(Stop::Full);
        Wake();
    }

    // The recording's thread: everything that may wait on the disk.
    void Run() {
        const std::string shown = log::Shown(path);
        std::string problem;
        UniqueFd file = OpenOwnFile(AT_FDCWD, path.c_str(), O_WRONLY, problem);
        if (file && ::ftruncate(file.Get(), 0) != 0) problem = std::strerror(errno);
        if (!problem.empty()) {
            log::Line(log::Priority::Warning, "skelvorin: cannot record the line into " + shown + ": " + problem + "; no recording");
            stop.store(Stop::Failed);
            // End runs on this path too: it sets done, without which Finish would sit out its
            // whole timeout.
            return End({}, "");
        }
        const std::string notePath = path + ".txt";
        UniqueFd note = OpenOwnFile(AT_FDCWD, notePath.c_str(), O_WRONLY, problem);
        if (note && ::ftruncate(note.Get(), 0) != 0) problem = std::strerror(errno);
        if (problem.empty()) {
            const std::string text = std::string("Skelvorin ") + ProgramVersion() +
                                     ": a recording of the receiver's serial line, its bytes as they came and nothing else\n"
                                     "device: " + log::Shown(device) + "\n" + "started: " + UtcNow() +
                                     " (the host's clock)\n" + "size limit: " + std::to_string(limit) + " bytes\n";
            WriteAll(note.Get(), text.data(), text.size());
        } else {
            log::Line(log::Priority::Warning, "skelvorin: cannot describe the recording in " + log::Shown(notePath) + ": " + problem);
            // Without a note the recording still goes on; the empty descriptor makes End skip the
            // closing line.
            note.Reset();
        }

        std::string failure;
        std::uint64_t at = 0;
        for (;;) {
            pollfd p{wake.Get(), POLLIN, 0};
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            // Reading resets the eventfd to zero, so many wakes cost one pass. It comes before put
            // is loaded: bytes added after that load bring a fresh wake, and none are left waiting
            // unnoticed.
            std::uint64_t count = 0;
            (void)!::read(wake.Get(), &count, sizeof count);
            const std::uint64_t end = put.load(std::memory_order_acquire);
            while (at < end && failure.empty()) {
                const std::size_t start = static_cast<std::size_t>(at % kRingBytes);
                // One write covers only what is contiguous in the ring; bytes that wrapped to the
                // front are taken by the next turn of this loop.
                const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kRingBytes - start));
                const std::size_t written = WriteAll(file.Get(), reinterpret_cast<const char*>(bytes.get() + start), piece);
                at += written;
                // The file is written straight from the ring, so taken may move only after the
                // write; earlier, Put could overwrite bytes still being written.
                taken.store(at, std::memory_order_release);
                if (written != piece) failure = std::strerror(errno);
            }
            if (!failure.empty()) {
                stop.store(Stop::Failed);
                log::Line(log::Priority::Warning, "skelvorin: cannot write the recording " + shown + ": " + failure +
                                                      "; it stops at " + std::to_string(at) + " bytes");
                break;
            }
            // Read before put is checked again. Put stores its last bytes before it sets Full, so
            // Full together with at == put proves that those bytes are in the file. If put has
            // moved on, the wake that came with it starts another round.
            const Stop why = stop.load();
            if (at == put.load(std::memory_order_acquire) &&
                (why != Stop::None || finishing.load(std::memory_order_acquire))) {
                if (why == Stop::Full)
                    log::Line(log::Priority::Notice, "skelvorin: the recording " + shown + " is full at " +
                                                         std::to_string(at) + " bytes (SKELVORIN_RECORD_SIZE); it stops there");
                if (why == Stop::Overrun)
                    log::Line(log::Priority::Warning, "skelvorin: the recording " + shown + " stops at " + std::to_string(at) +
                                                          " bytes: the disk did not keep up with the line");
                break;
            }
        }
        ::fdatasync(file.Get());
        // Still None when Finish ended the loop, which is the last case below.
        const Stop why = stop.load();
        const char* reason = why == Stop::Full      ? "full"
                             : why == Stop::Overrun ? "the disk did not keep up with the line"
                             : why == Stop::Failed  ? "a write failed"
                                                    : "the monitor ended";
        End(std::move(note), "ended: " + UtcNow() + ", " + std::to_string(at) + " bytes, " + reason + "\n");
    }

    void End(UniqueFd note, const std::string& line) {
        if (note) {
            WriteAll(note.Get(), line.data(), line.size());
            ::fdatasync(note.Get());
        }
        stop.store(Stop::Finished);
        // Finish tests done under the same mutex, so the notification cannot fall between its test
        // and its wait.
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    }
};

Recording::Recording(std::string path, std::uint64_t limit, std::string device)
    : ring_(std::make_unique<Ring>()) {
    ring_->path = std::move(path);
    ring_->device = std::move(device);
    ring_->limit = limit;
    // Started last, because Run reads path, device and limit without a lock. The raw pointer stays
    // valid since the destructor joins the thread before the ring is freed.
    ring_->thread = std::thread([ring = ring_.get()] { ring->Run(); });
}

Recording::~Recording() {
    Finish();
    // Finish may have given up after its timeout. This join has no limit, because the thread still
    // uses the ring.
    if (ring_->thread.joinable()) ring_->thread.join();
}

void Recording::Put(const unsigned char* bytes, std::size_t count) {
    if (count > 0) ring_->Put(bytes, count);
}

void Recording::Finish() {
    Ring& r = *ring_;
    r.finishing.store(true, std::memory_order_release);
    r.Wake();
    bool done = false;
    {
        std::unique_lock lock(r.mutex);
        // A disk that hangs must not hold the end of the process for long.
        done = r.ended.wait_for(lock, std::chrono::seconds(2), [&] { return r.done; });
    }
    // After a timeout the thread is left running and joinable. A repeated call is harmless once it
    // was joined: done stays true and there is nothing left to join.
    if (done && r.thread.joinable()) r.thread.join();  // it has only to return
}

namespace {

std::atomic<Recording*>& Active() {
    static std::atomic<Recording*> active{nullptr};
    return active;
}

}  // namespace

void StartRecording(const std::string& device) {
    static std::once_flag started;
    // Only the first call counts, even when no path is set; the device named by later calls is
    // ignored.
    std::call_once(started, [&] {
        const settings::Settings& s = settings::Get();
        if (s.recordPath.empty()) return;
        // Never destroyed: the process ends with _exit, after FinishRecording.
        static std::optional<Recording> recording;
        recording.emplace(s.recordPath, s.recordBytes, device);
        // Stored after construction, with release, so a thread that loads the pointer finds a
        // complete Recording behind it.
        Active().store(&*recording, std::memory_order_release);
    });
}

void RecordLine(const unsigned char* bytes, std::size_t count) {
    if (Recording* r = Active().load(std::memory_order_acquire)) r->Put(bytes, count);
}

void FinishRecording() {
    if (Recording* r = Active().load(std::memory_order_acquire)) r->Finish();
}

}  // namespace skv::serial
