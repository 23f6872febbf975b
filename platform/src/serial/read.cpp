// ReadFile on a port, honouring its COMMTIMEOUTS; and the time-outs themselves.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "core/hooks.h"
#include "core/log.h"
#include "serial/port.h"
#include "serial/reader_priority.h"
#include "serial/recording.h"
#include "serial/trace_port.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kMax = 0xFFFFFFFFu;

enum class Wait { Data, Closed, Timeout, Error };

// Blocks until the port has bytes, is closed, or the deadline passes (none when `deadline` is
// the clock's maximum). A hung-up line is not watched: only the close can end that wait early.
Wait WaitFor(const skv::serial::Port& port, bool watchLine, Clock::time_point deadline, bool* hungUp) {
    for (;;) {
        pollfd fds[2] = {{port.wake(), POLLIN, 0}, {port.fd(), POLLIN, 0}};
        timespec ts{};
        timespec* timeout = nullptr;
        if (deadline != Clock::time_point::max()) {
            auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return Wait::Timeout;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
            timeout = &ts;
        }
        int n = ::ppoll(fds, watchLine ? 2 : 1, timeout, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wait::Error;
        }
        if (fds[0].revents) return Wait::Closed;
        if (n == 0) continue;  // the deadline check above ends it
        if (fds[1].revents & POLLNVAL) return Wait::Error;
        if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) *hungUp = true;
        return Wait::Data;
    }
}

// A wake this much past its deadline means the thread could not run meanwhile: what it then
// finds may have waited that long.
constexpr std::chrono::milliseconds kLate{250};
// A queue that holds more than this much line time was not read as it came.
constexpr std::int64_t kBacklogNanos = 1'000'000'000;

std::int64_t Nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The boot clock runs on while the host is suspended; the monotonic one stands.
std::int64_t SuspendedNanos() {
    timespec boot{}, mono{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    return Nanos(boot) - Nanos(mono);
}

// Whether the process was stopped and continued since the last look: the entry keeps SIGCONT
// blocked, so it waits here to be taken.
bool WasContinued() {
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    timespec none{};
    return ::sigtimedwait(&cont, nullptr, &none) == SIGCONT;
}

bool Backlogged(const skv::serial::Port& port, std::int64_t byteNanos) {
    int queued = 0;
    return ::ioctl(port.fd(), FIONREAD, &queued) == 0 && queued * byteNanos > kBacklogNanos;
}

}  // namespace

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    auto port = skv::serial::Lookup(handle);
    if (!port) return FALSE;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *timeouts = port->Timeouts();
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    auto port = skv::serial::Lookup(handle);
    if (!port) return FALSE;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (skv::hooks::ConsumeFailure(skv::hooks::FailingCall::SetCommTimeouts)) {
        skv::serial::NoteSetupFailure();
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    port->SetTimeouts(*timeouts);
    return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read) *read = 0;
    auto port = skv::serial::Lookup(handle);
    if (!port) return FALSE;
    if (overlapped || (!buffer && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    skv::serial::RaiseReader();
    const COMMTIMEOUTS t = port->Timeouts();
    const Clock::time_point start = Clock::now();

    // The platform's special forms: interval MAXDWORD with no total returns what is there at
    // once; with multiplier MAXDWORD and a constant it returns as soon as anything has come.
    const bool immediate = t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    const bool firstByteEnds = t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == kMax &&
                               t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMax;
    std::uint64_t totalMs = 0;
    if (firstByteEnds)
        totalMs = t.ReadTotalTimeoutConstant;
    else if (!immediate)
        totalMs = std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
    const Clock::time_point total =
        totalMs == 0 ? Clock::time_point::max() : start + std::chrono::milliseconds(totalMs);
    const bool hasInterval = !immediate && !firstByteEnds && t.ReadIntervalTimeout != 0;
    const auto interval = std::chrono::milliseconds(t.ReadIntervalTimeout);

    auto* bytes = static_cast<unsigned char*>(buffer);
    const std::uint64_t base = port->Delivered();
    const std::size_t mark = port->ArrivalMark();
    auto fail = [&](DWORD error) {
        port->DropArrivals(mark);
        skv::serial::LowerReader();
        SetLastError(error);
        return FALSE;
    };
    const std::int64_t byteNanos = port->ByteNanos();
    auto steadyNanos = [](Clock::time_point point) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
    };
    // A stop before this read concerns only bytes that were queued meanwhile, which the
    // watch below already finds too old.
    WasContinued();
    DWORD got = 0;
    bool hungUp = false;
    bool sawHangUp = false;
    Clock::time_point lastByte{};
    while (got < count) {
        if (!hungUp) {
            const DWORD want = count - got;
            ssize_t n = ::read(port->fd(), bytes + got, want);
            if (n == 0 && skv::hooks::ConsumeFailure(skv::hooks::FailingCall::HungUpReadEio)) {
                n = -1;
                errno = EIO;
            }
            if (n > 0) {
                // The host's own time, whatever clock the program shows: it is what a time
                // daemon compares the receiver's time with.
                timespec arrived{};
                ::clock_gettime(CLOCK_REALTIME, &arrived);
                lastByte = Clock::now();
                const std::int64_t at = steadyNanos(lastByte);
                // The bytes came in after the watch's mark: fresh when that is just now and
                // they are no more than the line could carry meanwhile.
                const bool fresh = port->WatchedAt() != 0 && at - port->WatchedAt() <= kLate.count() * 1'000'000 &&
                                   n * byteNanos <= kBacklogNanos;
                port->NoteArrival(skv::serial::Arrival{base + got, arrived, at, fresh});
                got += static_cast<DWORD>(n);
                // Fewer than asked: the queue is empty now, and what comes next comes after.
                if (static_cast<DWORD>(n) < want) port->SetWatchedAt(at);
                if (firstByteEnds) break;
                continue;
            }
            if (n == 0 || (n < 0 && (errno == EIO || (errno == EAGAIN && sawHangUp)))) {
                // The other end is gone: the line reads as a silent one from here on.
                hungUp = true;
                port->SetWatchedAt(0);
                if (port->NoteHangUp())
                    skv::log::Linef(skv::log::Priority::Warning, "skelvorin: %s (%s) hung up; opening it again once a second",
                                    port->name().c_str(), skv::log::Shown(port->path()).c_str());
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN) {
                return fail(ERROR_GEN_FAILURE);
            } else {
                port->SetWatchedAt(steadyNanos(Clock::now()));
            }
        }
        if (immediate) break;
        Clock::time_point end = total;
        if (got > 0 && hasInterval && lastByte + interval < end) end = lastByte + interval;
        Clock::time_point wake = end;
        if (hungUp) {
            // The device may come back (a USB adapter plugged in again): try its path once a
            // second, sleeping in between.
            if (port->TryReopen(Clock::now())) {
                skv::serial::TracePort("reopen", port->name(), port->path(), true);
                skv::log::Linef(skv::log::Priority::Notice, "skelvorin: %s (%s) is back, opened again",
                                port->name().c_str(), skv::log::Shown(port->path()).c_str());
                hungUp = sawHangUp = false;
                continue;
            }
            wake = std::min(end, port->NextReopen());
        }
        const std::int64_t suspended = SuspendedNanos();
        Wait w = WaitFor(*port, !hungUp, wake, &sawHangUp);
        const Clock::time_point now = Clock::now();
        // Woken for data as it came: the watch moves up to now. Woken late, after a stop or a
        // suspend, or to a queue longer than a second of line time, the data may have waited
        // all along, and the watch stays where it was.
        const bool continued = WasContinued();  // asked every time: it takes the SIGCONT it saw
        const bool late = (wake != Clock::time_point::max() && now > wake + kLate) || continued ||
                          (SuspendedNanos() - suspended > kLate.count() * 1'000'000);
        if (w == Wait::Data && !late && !hungUp && !Backlogged(*port, byteNanos)) port->SetWatchedAt(steadyNanos(now));
        if (w == Wait::Closed) return fail(ERROR_INVALID_HANDLE);
        if (w == Wait::Error) return fail(ERROR_GEN_FAILURE);
        if (w == Wait::Timeout && now >= end) break;
    }
    if (port->closed()) return fail(ERROR_INVALID_HANDLE);
    port->Deliver(got);
    // After the time stamps, and only a copy: the recording's disk never holds up the reader.
    if (got > 0 && port->name() == "COM1:") skv::serial::RecordLine(bytes, got);
    if (read) *read = got;
    return TRUE;
}
