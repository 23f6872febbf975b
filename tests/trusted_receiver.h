// A receiver that is sure of its time, with no floor under the dates, for as long as the object
// lives: for tests of what the clock correction does once it may act at all.
#pragma once

#include "clock/clock.h"
#include "platform_testing.h"

class TrustedReceiver {
public:
    TrustedReceiver() : floor_(g_earliestClockDay) {
        g_earliestClockDay = 0;
        g_statusSeen = TRUE;
        g_statusSure = TRUE;
        g_statusTick = GetTickCount();
        g_packetArrived = TRUE;
        g_packetUntimely = FALSE;
        g_packetTick = g_statusTick;
        skv::testing::ArriveWithoutPort(true);
    }
    ~TrustedReceiver() {
        g_earliestClockDay = floor_;
        g_statusSeen = FALSE;
        g_packetArrived = FALSE;
        g_packetUntimely = FALSE;
        skv::testing::ArriveWithoutPort(false);
    }
    TrustedReceiver(const TrustedReceiver&) = delete;
    TrustedReceiver& operator=(const TrustedReceiver&) = delete;

private:
    LONG floor_;
};
