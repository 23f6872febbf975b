// ReadFile on a port, honouring its COMMTIMEOUTS; and the time-outs themselves.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "core/hooks.h"
#include "core/log.h"
#include "serial/port.h"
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
        SetLastError(error);
        return FALSE;
    };
    DWORD got = 0;
    bool hungUp = false;
    bool sawHangUp = false;
    Clock::time_point lastByte{};
    while (got < count) {
        if (!hungUp) {
            ssize_t n = ::read(port->fd(), bytes + got, count - got);
            if (n == 0 && skv::hooks::ConsumeFailure(skv::hooks::FailingCall::HungUpReadEio)) {
                n = -1;
                errno = EIO;
            }
            if (n > 0) {
                // The host's own time, whatever clock the program shows: it is what a time
                // daemon compares the receiver's time with.
                timespec arrived{};
                ::clock_gettime(CLOCK_REALTIME, &arrived);
                port->NoteArrival(base + got, arrived);
                got += static_cast<DWORD>(n);
                lastByte = Clock::now();
                if (firstByteEnds) break;
                continue;
            }
            if (n == 0 || (n < 0 && (errno == EIO || (errno == EAGAIN && sawHangUp)))) {
                // The other end is gone: the line reads as a silent one from here on.
                hungUp = true;
                if (port->NoteHangUp())
                    skv::log::Linef(skv::log::Priority::Warning, "skelvorin: %s (%s) hung up; opening it again once a second",
                                    port->name().c_str(), skv::log::Shown(port->path()).c_str());
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN) {
                return fail(ERROR_GEN_FAILURE);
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
        Wait w = WaitFor(*port, !hungUp, wake, &sawHangUp);
        if (w == Wait::Closed) return fail(ERROR_INVALID_HANDLE);
        if (w == Wait::Error) return fail(ERROR_GEN_FAILURE);
        if (w == Wait::Timeout && Clock::now() >= end) break;
    }
    if (port->closed()) return fail(ERROR_INVALID_HANDLE);
    port->Deliver(got);
    if (read) *read = got;
    return TRUE;
}
