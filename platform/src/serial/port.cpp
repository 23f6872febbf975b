#include "serial/port.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/hooks.h"

#include "serial/line_latency.h"

namespace skv::serial {
namespace {

// The ports alive in the process, for the way out.
struct Alive {
    // Guards the list and also keeps its raw pointers valid: a destructor must take this mutex to
    // remove its port, so none disappears while the list is walked.
    std::mutex mutex;
    std::vector<Port*> ports;
};
Alive& TheAlive() {
    static Alive alive;
    return alive;
}

std::atomic<bool> g_setupFailed{false};

// The descriptors of the ports alive, where a signal handler can read them without a lock: a
// reopen keeps the number (dup3), so each is noted once, when the port is made, and forgotten
// before it is closed.
constexpr std::size_t kHeldSlots = 16;
std::atomic<int> g_held[kHeldSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static_assert(std::atomic<int>::is_always_lock_free);

void NoteHeld(int fd) {
    for (auto& slot : g_held) {
        int free = -1;
        if (slot.compare_exchange_strong(free, fd)) return;
    }
}

void ForgetHeld(int fd) {
    for (auto& slot : g_held) {
        int held = fd;
        if (slot.compare_exchange_strong(held, -1)) return;
    }
}

}  // namespace

void CloseExclusive(int fd) {
    if (fd < 0) return;
    // Exclusive mode exists on terminals alone, and OpenExclusive sets it on nothing else.
    if (::isatty(fd)) ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

Port::Port(int fd, int wake, std::string name, std::string path)
    : fd_(fd), wake_(wake), name_(std::move(name)), path_(std::move(path)) {
    NoteHeld(fd_);
    Alive& alive = TheAlive();
    std::lock_guard lock(alive.mutex);
    alive.ports.push_back(this);
}

Port::~Port() {
    {
        Alive& alive = TheAlive();
        std::lock_guard lock(alive.mutex);
        alive.ports.erase(std::remove(alive.ports.begin(), alive.ports.end(), this), alive.ports.end());
    }
    ForgetHeld(fd_);
    CloseExclusive(fd_);
    if (wake_ >= 0) ::close(wake_);
}

// Shares its mutex with the last part of TryReopen. Either the reopen finishes first and the new
// device's mark is cleared here, or it finds released_ set and gives the device back.
void Port::Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    if (::isatty(fd_)) ::ioctl(fd_, TIOCNXCL);
}

// Locks the list first and then each port. Code that holds a port's mutex must not take the
// list's, or the two could deadlock.
void ReleaseExclusiveHolds() {
    Alive& alive = TheAlive();
    std::lock_guard lock(alive.mutex);
    for (Port* port : alive.ports) port->Release();
}

void ReleaseExclusiveHoldsFromSignal() {
    // ioctl is async-signal-safe; on a descriptor that is no terminal it only fails.
    for (auto& slot : g_held) {
        int fd = slot.load();
        if (fd >= 0) ::ioctl(fd, TIOCNXCL);
    }
}

int ModemLines(int fd, unsigned long request, int& bits) {
    if (auto stand = hooks::ModemLineIoctl()) return stand(fd, request, &bits);
    return ::ioctl(fd, request, &bits);
}

// A closed port stays in the list while a reader holds a reference, so being listed is not enough
// to count as open.
bool AnyPortOpen() {
    Alive& alive = TheAlive();
    std::lock_guard lock(alive.mutex);
    return std::any_of(alive.ports.begin(), alive.ports.end(), [](const Port* p) { return !p->closed(); });
}

void NoteSetupFailure() { g_setupFailed.store(true, std::memory_order_relaxed); }
bool SetupFailed() { return g_setupFailed.load(std::memory_order_relaxed); }

COMMTIMEOUTS Port::Timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

void Port::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
}

// The exchange lets only the first call write to the eventfd. The descriptors stay open until the
// destructor, so a reader that is still polling keeps valid numbers.
void Port::Close() {
    if (closed_.exchange(true, std::memory_order_acq_rel)) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

PortTable& Ports() {
    static PortTable table;
    return table;
}

bool Fits32(HANDLE handle) { return (reinterpret_cast<std::uintptr_t>(handle) >> 32) == 0; }

// The caller's shared reference keeps the descriptor open even if another thread closes the port
// right after this check.
std::shared_ptr<Port> Lookup(HANDLE handle) {
    std::shared_ptr<Port> port = Fits32(handle) ? Ports().Get(HandleValue(handle)) : nullptr;
    if (!port || port->closed()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return port;
}

bool KnownArrival(HANDLE handle, std::uint64_t index, Arrival* arrival) {
    auto port = Lookup(handle);
    if (!port) return false;
    if (!port->ArrivalOf(index, arrival) || !arrival->fresh) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace skv::serial

namespace skv::serial {

std::uint64_t Port::Delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

std::size_t Port::ArrivalMark() const {
    std::lock_guard lock(mutex_);
    return arrivalCount_;
}

void Port::NoteArrival(const Arrival& arrival) {
    std::lock_guard lock(mutex_);
    // A ring: with 1024 slots, arrival number 1024 (counted from 0) lands in slot 0 over the
    // oldest one.
    arrivals_[arrivalCount_ % kArrivals] = arrival;
    ++arrivalCount_;
}

void Port::Deliver(std::uint32_t count) {
    std::lock_guard lock(mutex_);
    delivered_ += count;
}

void Port::DropArrivals(std::size_t mark) {
    std::lock_guard lock(mutex_);
    if (mark <= arrivalCount_) arrivalCount_ = mark;
}

bool Port::ArrivalOf(std::uint64_t index, Arrival* arrival) const {
    std::lock_guard lock(mutex_);
    // Indexes start at 0, so with 10 bytes delivered 9 is the last valid one. Chunks noted by a
    // read that is still running are refused here.
    if (index >= delivered_) return false;
    std::size_t held = arrivalCount_ < kArrivals ? arrivalCount_ : kArrivals;
    // Newest first: the byte asked for is nearly always among the last few chunks.
    for (std::size_t i = 1; i <= held; ++i) {
        const Arrival& a = arrivals_[(arrivalCount_ - i) % kArrivals];
        // Chunks are noted in rising order, so the first one starting at or before the index holds
        // it. With chunks starting at 0, 8 and 20, index 13 passes over 20 and stops at 8.
        if (a.first <= index) {
            *arrival = a;
            return true;
        }
    }
    return false;
}

void Port::RememberLine(const termios& line) {
    std::lock_guard lock(mutex_);
    line_ = line;
}

// Adds up the bits of one character and divides by the rate: 8 data bits with parity and one stop
// bit make 11, which at 115200 baud gives 95486 ns. Before any settings are remembered, 10 bits at
// 9600 give 1041666 ns.
std::int64_t Port::ByteNanos() const {
    std::lock_guard lock(mutex_);
    speed_t speed = B9600;
    int bits = 10;
    if (line_) {
        speed = cfgetispeed(&*line_);
        const tcflag_t c = line_->c_cflag;
        int data = (c & CSIZE) == CS5 ? 5 : (c & CSIZE) == CS6 ? 6 : (c & CSIZE) == CS7 ? 7 : 8;
        bits = 1 + data + ((c & PARENB) ? 1 : 0) + ((c & CSTOPB) ? 2 : 1);
    }
    static constexpr struct {
        speed_t code;
        long baud;
    } kRates[] = {{B110, 110},     {B300, 300},     {B600, 600},       {B1200, 1200},     {B2400, 2400},
                  {B4800, 4800},   {B9600, 9600},   {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                  {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    // A speed code outside the table counts as 9600, so the divisor is never zero.
    long baud = 9600;
    for (const auto& r : kRates)
        if (r.code == speed) baud = r.baud;
    return static_cast<std::int64_t>(bits) * 1'000'000'000 / baud;
}

void Port::RememberModemLines(int raised, int lowered) {
    std::lock_guard lock(mutex_);
    // Lowering wins when a line is in both masks: from 0, raised 6 and lowered 4 leave 2.
    raisedLines_ = (raisedLines_ | raised) & ~lowered;
}

std::chrono::steady_clock::time_point Port::NextReopen() const {
    std::lock_guard lock(mutex_);
    return nextReopen_;
}

bool Port::TryReopen(std::chrono::steady_clock::time_point now) {
    std::optional<termios> line;
    int raised = 0;
    {
        std::lock_guard lock(mutex_);
        if (now < nextReopen_) return false;
        // Booked before the attempt, so a failed open also uses up the interval and a second
        // caller returns at once.
        nextReopen_ = now + kReopenEvery;
        line = line_;
        raised = raisedLines_;
    }
    // Quietly: an absent device is what the line expects while it waits.
    OpenStep refused{};
    int fd = OpenExclusive(path_, refused);
    if (fd < 0) return false;
    // The settings go on before the swap, so no reader meets the new device with its default
    // speed.
    if (line && ::tcsetattr(fd, TCSANOW, &*line) != 0) {
        CloseExclusive(fd);
        return false;
    }
    // A line without modem lines (a pseudo-terminal) has none to raise, as at the first open.
    if (raised != 0) ModemLines(fd, TIOCMBIS, raised);
    std::lock_guard lock(mutex_);
    // The process is on its way out: the line stays free for the next opener.
    if (released_) {
        CloseExclusive(fd);
        return false;
    }
    // The same descriptor number now names the new device: a call racing with this one sees
    // the old device or the new one, never a descriptor given to something else. The dead
    // device's exclusive mark goes with it.
    ::ioctl(fd_, TIOCNXCL);
    // dup3 swaps the device in one step and needs O_CLOEXEC again, since a duplicate does not
    // inherit it. The flock belongs to the open file, so it survives closing the spare number.
    int moved = ::dup3(fd, fd_, O_CLOEXEC);
    ::close(fd);
    if (moved != fd_) return false;
    // Lets NoteHangUp return true again at the next hang-up.
    hungUp_.store(false, std::memory_order_relaxed);
    // Perhaps another adapter, one without the udev rule's setting.
    TuneLineLatency(fd_, name_, path_);
    return true;
}

}  // namespace skv::serial
