/*
 * Passes tests' requests on to the platform's hooks and turns the records kept there into the
 * types that tests use. Modem line state is held here instead: FakeModemLines installs
 * FakeModemIoctl, which changes a map of bits that ModemLinesOf reads under the same mutex.
 * FakeModemLines has to come first, since nothing else here leads to a write to that map.
 */
#include "platform_testing.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "core/hooks.h"

namespace skv::testing {

void FailNext(Call call, int count) {
    // The value is cast straight across, so Call must list its members in the order of
    // hooks::FailingCall. Counts add up: 2 and then 1 leave 3 if none was used in between.
    hooks::FailCount(static_cast<hooks::FailingCall>(call)).fetch_add(count, std::memory_order_relaxed);
}

void ClearFailures() {
    for (int i = 0; i < static_cast<int>(hooks::FailingCall::Count); ++i)
        hooks::FailCount(static_cast<hooks::FailingCall>(i)).store(0, std::memory_order_relaxed);
}

std::u16string TakeDebugOutput() { return hooks::TakeDebugOutput(); }
std::string TakeLogLines() { return hooks::TakeLogLines(); }

void ForgetRecords() {
    hooks::TakeDebugOutput();
    hooks::TakeLogLines();
    hooks::TakeMessageBoxes();
    hooks::TakeCommCalls();
    hooks::TakeDefaultCalls();
}

std::vector<MessageBoxShown> TakeMessageBoxes() {
    std::vector<MessageBoxShown> out;
    for (auto& r : hooks::TakeMessageBoxes())
        out.push_back({r.text, r.caption, r.type, reinterpret_cast<HWND>(static_cast<std::uintptr_t>(r.owner))});
    return out;
}

std::vector<CommCall> TakeCommCalls() {
    std::vector<CommCall> out;
    for (auto& c : hooks::TakeCommCalls()) {
        CommCall call{c.isState, DCB{}, c.function};
        // The bytes are copied only when they are exactly one DCB long; otherwise call.dcb stays
        // zeroed.
        if (c.dcb.size() == sizeof(DCB)) std::memcpy(&call.dcb, c.dcb.data(), sizeof(DCB));
        out.push_back(call);
    }
    return out;
}

void ArriveWithoutPort(bool on) { hooks::SetPortlessArrivals(on); }

void SetPortPath(int n, const std::string& path) { hooks::SetPortPathOverride(n, path); }
void SetSysfsRoot(const std::string& root) { hooks::SetSysfsRootOverride(root); }
void HideChartLibrary(bool hidden) { hooks::HideChartLibrary(hidden); }
void HoldAnswers(const std::string& path) { hooks::HoldAnswers(path); }
int AnswersHeld() { return hooks::AnswersHeld(); }

namespace {

struct FakeLines {
    std::mutex mutex;
    std::map<dev_t, int> bits;  // by the terminal's device number
};
FakeLines& TheFakeLines() {
    static FakeLines lines;
    return lines;
}

int FakeModemIoctl(int fd, unsigned long request, int* bits) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return -1;
    FakeLines& f = TheFakeLines();
    std::lock_guard lock(f.mutex);
    // A device not seen before starts at 0. Two descriptors open on one terminal share its device
    // number, and so its bits.
    int& held = f.bits[st.st_rdev];
    switch (request) {
    case TIOCMBIS: held |= *bits; return 0;
    case TIOCMBIC: held &= ~*bits; return 0;
    case TIOCMGET: *bits = held; return 0;
    default: errno = EINVAL; return -1;
    }
}

}  // namespace

void FakeModemLines() { hooks::SetModemLineIoctl(FakeModemIoctl); }

int ModemLinesOf(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return -1;
    FakeLines& f = TheFakeLines();
    std::lock_guard lock(f.mutex);
    // Looked up with find, so that asking about an untouched line adds no entry.
    auto it = f.bits.find(st.st_rdev);
    return it == f.bits.end() ? 0 : it->second;
}

}  // namespace skv::testing
