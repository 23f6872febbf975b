// Seams that the test-only library drives. The program never sets them: they stay at rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace skv::hooks {

// HungUpReadEio: a serial read that finds the line hung up gets EIO, as some kernels and
// drivers report it, instead of an end of file.
enum class FailingCall { CreateFileW, SetCommState, SetCommTimeouts, CreateThread, CreateWindowExW, QueueEventFd,
                         HungUpReadEio, Count };

// Number of upcoming calls of each kind that are to fail.
std::atomic<int>& FailCount(FailingCall call);
// True (and consumes one) when the next call of this kind is to fail.
bool ConsumeFailure(FailingCall call);

// Observers for what the platform wrote to the debugger output and showed in message boxes.
struct MessageBoxRecord {
    std::u16string text;
    std::u16string caption;
    unsigned type = 0;
    std::uint32_t owner = 0;
};
// The records are kept only once the test library turns them on, so that a long-running
// program's debugger output does not pile up in memory.
void EnableRecords();
void RecordDebugOutput(const char16_t* text);
// The operator's lines (core/log.h), each with its line end.
void RecordLogLine(std::string_view line);
std::string TakeLogLines();
void RecordMessageBox(MessageBoxRecord record);
std::u16string TakeDebugOutput();
std::vector<MessageBoxRecord> TakeMessageBoxes();

// What the system asked of a serial line, in call order: each SetCommState's DCB (as its
// bytes) and each EscapeCommFunction's function. Kept once records are on.
struct CommCall {
    bool isState = false;
    std::vector<unsigned char> dcb;
    unsigned function = 0;
};
void RecordCommCall(CommCall call);
std::vector<CommCall> TakeCommCalls();

// The messages that reached DefWindowProcW, kept only while a test asks for them (every
// window's unhandled messages pass there).
struct DefaultCall {
    std::uint32_t hwnd = 0;
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};
void RecordDefaultCalls(bool on);
void RecordDefaultCall(const DefaultCall& call);
std::vector<DefaultCall> TakeDefaultCalls();

// Stands in for the modem-line requests of serial lines (a pseudo-terminal has no modem lines);
// null: the kernel's own.
using ModemIoctl = int (*)(int fd, unsigned long request, int* bits);
void SetModemLineIoctl(ModemIoctl ioctl);
ModemIoctl ModemLineIoctl();

// The overrides below are texts a test puts in place of what the program finds itself; empty:
// none. Any thread.

// Where the service's monitors meet when a test stands a scratch directory in for
// /run/skelvorin; empty otherwise (instance/). Never taken from the environment.
void SetServiceDirectoryOverride(std::string path);
std::string ServiceDirectoryOverride();

// Packets decoded with no port at all (tests that hand bytes straight to the framer) arrive
// now: GetArrivalTick on a null handle gives the current tick.
void SetPortlessArrivals(bool on);
bool PortlessArrivals();

// The device behind "COMn:" when a test has redirected it; empty otherwise (serial/).
void SetPortPathOverride(int n, std::string path);
std::string PortPathOverride(int n);

// Where the kernel's sysfs is read (serial/); empty: /sys.
void SetSysfsRootOverride(std::string root);
std::string SysfsRootOverride();

// The web page's chart library is taken for missing, as on a host without it (web/).
void HideChartLibrary(bool hidden);
bool ChartLibraryHidden();

// The endpoint's answers to requests for `path` wait until another path (or "") is held, so
// that a test can keep one request in progress (http/).
void HoldAnswers(std::string path);
void WaitWhileAnswerHeld(std::string_view path);
int AnswersHeld();  // requests waiting now

}  // namespace skv::hooks
