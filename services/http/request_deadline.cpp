#include "http/request_deadline.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace skv::metrics::deadline {
namespace {

using Clock = std::chrono::steady_clock;

struct Watched {
    int fd = -1;
    Clock::time_point deadline{};
    bool answering = false;
    bool shut = false;
};

// One thread sleeps until the next deadline. It shuts a late connection's socket under the lock
// that its closing notification takes: libmicrohttpd closes the descriptor only after that
// notification, so the descriptor is still the connection's own.
class Watcher {
public:
    void Opened(MHD_Connection* connection, int fd) {
        std::lock_guard lock(mutex_);
        const Clock::time_point deadline = Clock::now() + kFirstRequest;
        watched_[connection] = Watched{fd, deadline};
        if (!started_) {
            started_ = true;
            // Detached: it lives as long as the endpoint, which lives as long as the process.
            std::thread([this] { Run(); }).detach();
        }
        WakeBy(deadline);
    }
    void Closed(MHD_Connection* connection) {
        std::lock_guard lock(mutex_);
        watched_.erase(connection);
    }
    void Answering(MHD_Connection* connection) {
        std::lock_guard lock(mutex_);
        if (auto it = watched_.find(connection); it != watched_.end()) it->second.answering = true;
    }
    void Answered(MHD_Connection* connection) {
        std::lock_guard lock(mutex_);
        auto it = watched_.find(connection);
        if (it == watched_.end()) return;
        it->second.answering = false;
        it->second.deadline = Clock::now() + kNextRequest;
        WakeBy(it->second.deadline);
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto& [connection, w] : watched_) {
                if (w.answering || w.shut) continue;
                if (w.deadline <= now) {
                    ::shutdown(w.fd, SHUT_RDWR);
                    w.shut = true;
                } else {
                    next = std::min(next, w.deadline);
                }
            }
            wakeAt_ = next;
            if (next == Clock::time_point::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, next);
        }
    }
    // Under the lock. A deadline after the one the thread sleeps until is seen when it wakes:
    // a page's request a second would otherwise wake it each time for nothing.
    void WakeBy(Clock::time_point deadline) {
        if (deadline >= wakeAt_) return;
        wakeAt_ = deadline;
        wake_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<MHD_Connection*, Watched> watched_;
    bool started_ = false;
    Clock::time_point wakeAt_ = Clock::time_point::max();  // when the thread looks next
};

Watcher& TheWatcher() {
    static Watcher watcher;
    return watcher;
}

}  // namespace

void OnConnection(void*, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        TheWatcher().Closed(connection);
        return;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) TheWatcher().Opened(connection, info->connect_fd);
}

void OnCompleted(void*, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    TheWatcher().Answered(connection);
}

void Answering(MHD_Connection* connection) { TheWatcher().Answering(connection); }

}  // namespace skv::metrics::deadline
