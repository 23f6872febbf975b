/*
 * Holds the process-wide state behind the test seams: counts of calls that are to fail, override
 * texts, records of what the platform did, a few switches and a gate that holds back answers. A
 * test sets a value or turns a record on, platform code consults it at the matching point, and the
 * test then takes what was gathered. The records share one mutex, while override texts and the
 * answer gate have their own. Simple switches are atomics, so at rest a recording call costs one
 * load and takes no lock.
 */
#include "core/hooks.h"

#include <array>
#include <condition_variable>
#include <map>
#include <string_view>

namespace skv::hooks {
namespace {
// Sized by the enumerator Count, which must stay last and is itself no valid index. The counters
// start at zero, so no call fails until a test raises one.
std::array<std::atomic<int>, static_cast<size_t>(FailingCall::Count)>& Failures() {
    static std::array<std::atomic<int>, static_cast<size_t>(FailingCall::Count)> failures{};
    return failures;
}
struct Recorded {
    std::mutex mutex;
    std::u16string debug;
    std::string log;
    std::vector<MessageBoxRecord> boxes;
    std::vector<CommCall> comm;
    std::vector<DefaultCall> defaults;
};
Recorded& Records() {
    static Recorded records;
    return records;
}
}  // namespace

namespace {
// The overrides' texts, each under its seam's name.
struct OverrideTexts {
    std::mutex mutex;
    // The transparent comparator lets a lookup by string_view go ahead without building a
    // std::string.
    std::map<std::string, std::string, std::less<>> texts;
};
OverrideTexts& Overrides() {
    static OverrideTexts overrides;
    return overrides;
}
// An empty text erases the entry, so a cleared seam and one that was never set read the same.
void SetOverride(std::string seam, std::string text) {
    auto& o = Overrides();
    std::lock_guard lock(o.mutex);
    if (text.empty())
        o.texts.erase(seam);
    else
        o.texts[std::move(seam)] = std::move(text);
}
// Returns a copy made under the lock, since another thread may replace or erase the entry as soon
// as it is released.
std::string Override(std::string_view seam) {
    auto& o = Overrides();
    std::lock_guard lock(o.mutex);
    auto it = o.texts.find(seam);
    return it == o.texts.end() ? std::string() : it->second;
}
}  // namespace

void SetServiceDirectoryOverride(std::string path) { SetOverride("service directory", std::move(path)); }
std::string ServiceDirectoryOverride() { return Override("service directory"); }
// The port number is part of the key, so port 3 is stored under "COM3" and each port is redirected
// on its own.
void SetPortPathOverride(int n, std::string path) { SetOverride("COM" + std::to_string(n), std::move(path)); }
std::string PortPathOverride(int n) { return Override("COM" + std::to_string(n)); }
void SetSysfsRootOverride(std::string root) { SetOverride("sysfs", std::move(root)); }
std::string SysfsRootOverride() { return Override("sysfs"); }

std::atomic<int>& FailCount(FailingCall call) { return Failures()[static_cast<size_t>(call)]; }

// A failed exchange reloads n, so threads racing for the last failure cannot both take it: with a
// count of 1, one thread swaps 1 for 0 and returns true, the other then sees 0 and returns false.
// The count never drops below zero here.
bool ConsumeFailure(FailingCall call) {
    auto& count = FailCount(call);
    int n = count.load(std::memory_order_relaxed);
    while (n > 0)
        if (count.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    return false;
}

namespace {
std::atomic<bool> g_recordsOn{false};
}  // namespace

void EnableRecords() { g_recordsOn.store(true, std::memory_order_relaxed); }

// The text must be non-null and end in a zero, as the append measures it. Successive texts run
// together with no separator.
void RecordDebugOutput(const char16_t* text) {
    if (!g_recordsOn.load(std::memory_order_relaxed)) return;
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    r.debug += text;
}

void RecordLogLine(std::string_view line) {
    if (!g_recordsOn.load(std::memory_order_relaxed)) return;
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    r.log += line;
}

// Moves the text out and leaves an empty string under the same lock, so a line recorded
// concurrently lands in this take or the next, never in both.
std::string TakeLogLines() {
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.log, {});
}

void RecordMessageBox(MessageBoxRecord record) {
    if (!g_recordsOn.load(std::memory_order_relaxed)) return;
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    r.boxes.push_back(std::move(record));
}

std::u16string TakeDebugOutput() {
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.debug, {});
}

std::vector<MessageBoxRecord> TakeMessageBoxes() {
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.boxes, {});
}

void RecordCommCall(CommCall call) {
    if (!g_recordsOn.load(std::memory_order_relaxed)) return;
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    r.comm.push_back(std::move(call));
}

std::vector<CommCall> TakeCommCalls() {
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.comm, {});
}

namespace {
std::atomic<bool> g_defaultCallsOn{false};
}  // namespace

// Independent of EnableRecords. Turning it off keeps what was already recorded until
// TakeDefaultCalls collects it.
void RecordDefaultCalls(bool on) { g_defaultCallsOn.store(on, std::memory_order_relaxed); }

void RecordDefaultCall(const DefaultCall& call) {
    if (!g_defaultCallsOn.load(std::memory_order_relaxed)) return;
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    r.defaults.push_back(call);
}

std::vector<DefaultCall> TakeDefaultCalls() {
    auto& r = Records();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.defaults, {});
}

namespace {
std::atomic<ModemIoctl> g_modemIoctl{nullptr};
}  // namespace

// The release store pairs with the acquire load below: a thread that sees the function also sees
// whatever the installing thread wrote before setting it.
void SetModemLineIoctl(ModemIoctl ioctl) { g_modemIoctl.store(ioctl, std::memory_order_release); }
ModemIoctl ModemLineIoctl() { return g_modemIoctl.load(std::memory_order_acquire); }

namespace {
std::atomic<bool> g_portlessArrivals{false};
}  // namespace

void SetPortlessArrivals(bool on) { g_portlessArrivals.store(on, std::memory_order_relaxed); }
bool PortlessArrivals() { return g_portlessArrivals.load(std::memory_order_relaxed); }

namespace {
std::atomic<bool> g_chartLibraryHidden{false};
}  // namespace

void HideChartLibrary(bool hidden) { g_chartLibraryHidden.store(hidden, std::memory_order_relaxed); }
bool ChartLibraryHidden() { return g_chartLibraryHidden.load(std::memory_order_relaxed); }

namespace {
struct HeldAnswers {
    std::atomic<bool> any{false};  // the program's requests look no further
    std::mutex mutex;
    std::condition_variable released;
    std::string path;
    int waiting = 0;
};
HeldAnswers& Held() {
    static HeldAnswers held;
    return held;
}
}  // namespace

// Replaces the held path, so only one is held at a time: holding "/b" after "/a" lets the requests
// for "/a" go. The path changes under the mutex so that a waiter cannot miss the change between
// testing it and going to sleep.
void HoldAnswers(std::string path) {
    HeldAnswers& h = Held();
    {
        std::lock_guard lock(h.mutex);
        h.any.store(!path.empty(), std::memory_order_relaxed);
        h.path = std::move(path);
    }
    h.released.notify_all();
}

// The flag is only a shortcut; the path compared under the mutex decides. A request for another
// path finds the condition true at once and never gives up the lock, so its brief increment of
// waiting is not seen by AnswersHeld. A woken request tests the path again and sleeps on if its
// own is still held.
void WaitWhileAnswerHeld(std::string_view path) {
    HeldAnswers& h = Held();
    if (!h.any.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(h.mutex);
    ++h.waiting;
    h.released.wait(lock, [&] { return h.path != path; });
    --h.waiting;
}

int AnswersHeld() {
    HeldAnswers& h = Held();
    std::lock_guard lock(h.mutex);
    return h.waiting;
}

}  // namespace skv::hooks
