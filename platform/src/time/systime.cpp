/*
 * Answers the system time calls through the clock module, and ticks and sleeping straight from the
 * standard library. SetSystemTime validates, converts and sets, then counts and traces the
 * outcome, successful or not.
 */
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/trace.h"
#include "platform/systime.h"
#include "time/clock.h"

void GetSystemTime(LPSYSTEMTIME time) {
    if (time) *time = skv::clock::FromMillis(skv::clock::Now());
}

BOOL SetSystemTime(const SYSTEMTIME* time) {
    bool ok = false;
    if (!time || !skv::clock::IsValid(*time))
        SetLastError(ERROR_INVALID_PARAMETER);
    else
        ok = skv::clock::Set(skv::clock::ToMillis(*time));

    skv::clock::CountSet(ok);
    skv::trace::Event event("settime");
    // Rejected fields are traced as they came; only a null pointer leaves them out.
    if (time) {
        char text[64];
        std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", time->wYear, time->wMonth, time->wDay,
                      time->wHour, time->wMinute, time->wSecond, time->wMilliseconds);
        event.Str("time", text).Num("dow", time->wDayOfWeek);
    }
    event.Bool("ok", ok).Emit();
    return ok ? TRUE : FALSE;
}

DWORD GetTickCount() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
