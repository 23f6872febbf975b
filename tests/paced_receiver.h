// A receiver on the line in real time: at the start of every second of the host's clock (or a
// set delay after it) it sends that second's primary timing packet and then its supplemental
// one, a byte every 1.04 ms as at 9600 baud (10 bits a byte). It notes when each primary's
// first byte and the burst's last byte were written, as they were: a loaded machine may write
// them late, and a read of the burst can neither stamp the first before it was written nor end
// before the last was.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "wire_packets.h"

class PacedReceiver {
public:
    struct Sent {
        long long second;  // the UTC second the primary named
        double at;         // the host's real time just before its first byte was written
        double end;        // the same just before the burst's last byte was written
        double delay;      // how long after its second the burst was due
    };
    using Send = std::function<bool(const BYTE* bytes, size_t count)>;

    explicit PacedReceiver(Send send) : send_(std::move(send)) {}
    ~PacedReceiver() { Stop(); }
    PacedReceiver(const PacedReceiver&) = delete;
    PacedReceiver& operator=(const PacedReceiver&) = delete;

    void Start() { thread_ = std::thread([this] { Run(); }); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Whether the receiver has fixes (decoding status 0) or none (status 8, not in holdover).
    void SetFixes(bool fixes) { fixes_ = fixes; }
    // How long after its second each burst starts, from the next one on.
    void SetDelay(double seconds) { delay_ = seconds; }
    // Bytes sent ahead of each primary in the same burst (another report); before Start.
    void SetLead(std::vector<BYTE> lead) { lead_ = std::move(lead); }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Where the stamps of the bursts due `delay` after their second lie, after the second: no
    // earlier than the first of their primaries' first bytes was written, no later than the last
    // of the bursts ended (the read that stamps a packet's first byte has ended by then). As the
    // bytes were written, so that a loaded machine widens the bounds instead of failing them.
    struct Bounds {
        double low = INFINITY, high = -INFINITY;
    };
    Bounds StampBounds(double delay) const {
        Bounds b;
        for (const Sent& s : sent()) {
            if (s.delay != delay) continue;
            b.low = std::min(b.low, s.at - static_cast<double>(s.second));
            b.high = std::max(b.high, s.end - static_cast<double>(s.second));
        }
        return b;
    }

private:
    static double Now() {
        timespec t{};
        ::clock_gettime(CLOCK_REALTIME, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    static void SleepUntil(double when) {
        timespec t{static_cast<time_t>(when), static_cast<long>((when - static_cast<double>(static_cast<time_t>(when))) * 1e9)};
        while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) == EINTR) {
        }
    }
    void Run() {
        constexpr double kByteTime = 10.0 / 9600;
        long long second = static_cast<long long>(Now()) + 1;
        while (!stop_) {
            const double delay = delay_;
            SleepUntil(static_cast<double>(second) + delay);
            if (stop_) break;
            std::vector<BYTE> burst = lead_;
            std::vector<BYTE> primary = wire::Frame(WirePrimary(PrimaryForUtcSecond(second)));
            std::vector<BYTE> status = wire::Frame(WireSupplemental(fixes_ ? 0 : 8));
            burst.insert(burst.end(), primary.begin(), primary.end());
            burst.insert(burst.end(), status.begin(), status.end());
            const double start = Now();
            Sent sent{second, 0, 0, delay};
            for (size_t i = 0; i < burst.size(); ++i) {
                SleepUntil(start + kByteTime * static_cast<double>(i));
                if (i == lead_.size()) sent.at = Now();
                if (i + 1 == burst.size()) sent.end = Now();
                if (!send_(&burst[i], 1)) return;
            }
            {
                std::lock_guard lock(mutex_);
                sent_.push_back(sent);
            }
            // A loaded machine may have lost a second: go on with the next one to come.
            long long now = static_cast<long long>(Now());
            second = now >= second ? now + 1 : second + 1;
        }
    }

    Send send_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> fixes_{true};
    std::atomic<double> delay_{0};
    std::vector<BYTE> lead_;
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};
