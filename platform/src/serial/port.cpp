#include "serial/port.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>

namespace skv::serial {

Port::Port(int fd, int wake, std::string name, std::string path)
    : fd_(fd), wake_(wake), name_(std::move(name)), path_(std::move(path)) {}

Port::~Port() {
    if (fd_ >= 0) {
        // The exclusive mark stays on the terminal after its last close; let the next opener in.
        if (::isatty(fd_)) ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    if (wake_ >= 0) ::close(wake_);
}

COMMTIMEOUTS Port::Timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

void Port::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
}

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

std::shared_ptr<Port> Lookup(HANDLE handle) {
    std::shared_ptr<Port> port = Fits32(handle) ? Ports().Get(HandleValue(handle)) : nullptr;
    if (!port || port->closed()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return port;
}

}  // namespace skv::serial
