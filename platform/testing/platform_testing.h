// Test-only controls over the platform. Linked into tests, never into the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace skv::testing {

// QueueEventFd: a thread's message queue is refused its wake-up descriptor, as when the
// system has none left. HungUpReadEio: a serial read of a hung-up line gets EIO instead of an
// end of file, as some kernels and drivers report it.
enum class Call { CreateFileW, SetCommState, SetCommTimeouts, CreateThread, CreateWindowExW, QueueEventFd, HungUpReadEio };
// The next `count` calls of this kind fail as the real call would.
void FailNext(Call call, int count = 1);
void ClearFailures();

// Everything written to the debugger output since the last take.
std::u16string TakeDebugOutput();
// The operator's lines on standard error since the last take, each ending in a line feed.
std::string TakeLogLines();
// Drops everything recorded so far, of every kind below too: a fuzz target's executions must
// not pile up what the platform records for tests.
void ForgetRecords();

struct MessageBoxShown {
    std::u16string text;
    std::u16string caption;
    unsigned type;
    HWND owner;
};
// Every message box shown since the last take.
std::vector<MessageBoxShown> TakeMessageBoxes();

// What the system asked of serial lines since the last take, in call order: a SetCommState
// with the DCB it was given, or an EscapeCommFunction with its function.
struct CommCall {
    bool isState;
    DCB dcb;
    DWORD function;
};
std::vector<CommCall> TakeCommCalls();

// Packets decoded without a port (bytes handed straight to the framer) count as just arrived,
// as if a port had read them now; off again with false.
void ArriveWithoutPort(bool on);

// "COMn:" opens this device instead of the one the settings name; an empty path undoes it.
void SetPortPath(int n, const std::string& path);
// Device attributes (a USB adapter's latency timer) are read below `root` instead of /sys; an
// empty root undoes it.
void SetSysfsRoot(const std::string& root);

// Pseudo-terminals have no modem lines: from now on every line has made-up ones, kept per
// device, that the platform raises, lowers and reads; ModemLinesOf reads the TIOCM_ bits of the
// device behind `fd` (0 for one never touched).
void FakeModemLines();
int ModemLinesOf(int fd);

// The web page's chart library is taken for missing, as on a host without libjs-dygraphs.
void HideChartLibrary(bool hidden);
// The endpoint's answers to requests for `path` wait, each in its request, until another path
// (or "") is held.
void HoldAnswers(const std::string& path);
int AnswersHeld();  // requests waiting so now

// The virtual clock: GetSystemTime reads it and SetSystemTime sets it; the host's clock is
// never touched. A frozen clock stays at the time given until set again.
void UseVirtualClock(const SYSTEMTIME& now, bool frozen = true);
SYSTEMTIME ReadVirtualClock();
int VirtualClockSetCount();  // successful SetSystemTime calls since UseVirtualClock
// Leaves the virtual clock for the host-clock path, where `set` stands in for the kernel (it
// returns 0 or an errno value, e.g. EPERM). A null `set` is ignored: tests never reach the
// host's clock itself.
void UseHostClockSetBy(int (*set)(long long unixMilliseconds));

// The trace goes to `path` from now on (false when it cannot be opened); StopTrace ends it.
bool TraceTo(const std::string& path);
void StopTrace();

// Ends a test process as the program ends: leak check (under AddressSanitizer), the test's
// private instance directory removed, streams flushed, then _exit with no static destructor.
[[noreturn]] void EndTestProcess(int code);

}  // namespace skv::testing
