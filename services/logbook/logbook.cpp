/*
 * Runs the log's life from start to end. WatchTheStart arms a timer in the UI thread's wait; once
 * the monitor is shown, OnTimer publishes the Keeper and starts its thread. That thread takes the
 * directory, leaves the old days to a second thread, then loops: wait for the history to change,
 * let the follower write, sync, and remove old days. Finish makes the last look from a thread of
 * its own; the mutex `writing` and the flag `ended` keep the loop and that last look apart.
 */
#include "logbook/logbook.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/settings.h"
#include "host/host.h"
#include "logbook/day_files.h"
#include "logbook/follower.h"
#include "logbook/reload.h"
#include "metrics/history.h"
#include "metrics/history_csv.h"

namespace skv::logbook {
namespace {

using namespace std::chrono_literals;

// A power cut loses at most about this much of the log.
constexpr auto kSyncEvery = 60s;

// The host's date, not the receiver's; the clock's value is divided by 1000 to give the seconds
// DayOf takes.
Day Today() { return DayOf(host::ClockNow() / 1000); }

void RemoveOldDays(const Directory& directory, Day today, int keep, std::optional<Day> open) {
    for (Day day : DaysToRemove(directory.Days(), today, keep, open))
        if (directory.Remove(day))
            log::Line(log::Priority::Info, "skelvorin: removed " + FileNameOf(day) + " from the receiver's log (" +
                                               std::to_string(keep) + " days kept)");
}

// The follower refers to the writer and the writer to the directory, so they are made in that
// order and must stay in place while either thread runs.
struct Keeper {
    Directory directory;
    std::unique_ptr<DayWriter> writer;
    std::unique_ptr<Follower> follower;
    std::mutex writing;  // a look and its writes; the end takes it for its last one
    // Guarded by `writing`. Once it is set, Run returns without touching the writer again.
    bool ended = false;

    void Run(metrics::History& history) {
        const settings::Settings& s = settings::Get();
        if (!directory.Open(s.logDirectory)) {
            // Without a directory nothing will be read back, so the loading state set by
            // WatchTheStart has to be ended here.
            history.SetLoading(false);
            return;
        }
        // Reading back can take long, and live rows should not wait for it. The thread uses only
        // const methods of `directory`, which stays open because the Keeper is never destroyed.
        std::thread([this, &history, keep = s.logDays] {
            const auto start = std::chrono::steady_clock::now();
            const Reloaded read = Reload(directory, history, Today(), keep);
            history.SetLoading(false);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            log::Tracedf(log::Priority::Info, "skelvorin: read back %zu rows of %zu %s of the receiver's log in %.1f s",
                         read.rows, read.days, read.days == 1 ? "day" : "days", took.count());
        }).detach();
        {
            // Finish may already be running and tests `writer` under this lock; it sees both
            // objects or neither.
            std::lock_guard lock(writing);
            writer = std::make_unique<DayWriter>(directory, std::string(metrics::kCsvHeader));
            follower = std::make_unique<Follower>(history, *writer);
        }
        Day retained = Today();
        // No day's file has been opened yet, so there is none to spare.
        RemoveOldDays(directory, retained, s.logDays, std::nullopt);
        auto synced = std::chrono::steady_clock::now();
        std::uint64_t seen = 0;
        for (;;) {
            // Waits without holding `writing`, so that Finish can take it meanwhile. The time
            // limit lets the sync and the date check below run even when no packets come.
            seen = history.WaitForChange(seen, kSyncEvery);
            std::lock_guard lock(writing);
            if (ended) return;
            // Taken before the look, which may move the writer to another day; the comparison
            // below then notices it.
            const std::optional<Day> open = writer->OpenDay();
            follower->Look();
            const auto now = std::chrono::steady_clock::now();
            if (now - synced >= kSyncEvery) {
                writer->Sync();
                synced = now;
            }
            // Once a day, and when the rows reach another day's file.
            const Day today = Today();
            if (today != retained || writer->OpenDay() != open) {
                retained = today;
                // Asks for the open day again, since the look may have changed it and the file now
                // being written must be spared.
                RemoveOldDays(directory, today, s.logDays, writer->OpenDay());
            }
        }
    }
};

// Null until the monitor is up, which tells Finish that there is nothing to write.
std::atomic<Keeper*> g_keeper{nullptr};

bool OnTimer(void* context) {
    // The context is the address of the static `timer` in WatchTheStart, still valid long after
    // that function returned.
    int fd = *static_cast<int*>(context);
    std::uint64_t expiries = 0;
    (void)!::read(fd, &expiries, sizeof expiries);
    if (!host::MonitorShown()) return true;  // a box about the port, or the window not up yet
    // All zero disarms the timer, so it does not expire again once the keeper is started.
    const itimerspec off{};
    ::timerfd_settime(fd, 0, &off, nullptr);
    metrics::History* history = metrics::TheHistory();
    // Never destroyed: the process ends with _exit, after Finish.
    static Keeper keeper;
    // Stored before the thread starts, because the thread fetches its Keeper from here.
    g_keeper.store(&keeper, std::memory_order_release);
    std::thread([history] { g_keeper.load()->Run(*history); }).detach();
    return false;
}

}  // namespace

void WatchTheStart() {
    if (settings::Get().logDirectory.empty()) return;
    metrics::KeepHistory();
    // Set before any thread of the log exists; Run clears it when the directory fails, or the
    // reload thread when it is done.
    metrics::TheHistory()->SetLoading(true);
    static int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) return;
    // Due at once, then every second until the monitor is up.
    itimerspec when{};
    // One nanosecond, because a first expiry of zero would disarm the timer instead of firing at
    // once.
    when.it_value.tv_nsec = 1;
    when.it_interval.tv_sec = 1;
    if (::timerfd_settime(timer, 0, &when, nullptr) != 0 || !host::AddUiWaitSource(timer, OnTimer, &timer)) {
        ::close(timer);
        timer = -1;
    }
}

void Finish() {
    Keeper* keeper = g_keeper.load(std::memory_order_acquire);
    if (!keeper) return;
    // On a thread of its own: a disk that hangs must not hold the end of the process for long.
    struct Last {
        std::mutex mutex;
        std::condition_variable done;
        bool written = false;
    };
    // Shared with the detached thread, which may still use it after Finish has given up waiting
    // and returned.
    auto last = std::make_shared<Last>();
    std::thread([keeper, last] {
        {
            // Waits for a look in progress to end, so two threads never write at once.
            std::lock_guard lock(keeper->writing);
            keeper->ended = true;
            // Still null when the directory could not be taken or Run has not come that far.
            if (keeper->writer) {
                keeper->follower->Look();
                keeper->writer->Sync();
            }
        }
        std::lock_guard lock(last->mutex);
        last->written = true;
        last->done.notify_all();
    }).detach();
    std::unique_lock lock(last->mutex);
    // The predicate covers a thread that finished before this wait began; its notification alone
    // would have been missed.
    last->done.wait_for(lock, 2s, [&] { return last->written; });
}

}  // namespace skv::logbook
