// The system clock, in UTC.
#pragma once

#include "platform/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);
using LPSYSTEMTIME = SYSTEMTIME*;

void GetSystemTime(LPSYSTEMTIME time);
// Checks the record (a real date, fields in range), ignores wDayOfWeek.
BOOL SetSystemTime(const SYSTEMTIME* time);
DWORD GetTickCount();
void Sleep(DWORD milliseconds);
