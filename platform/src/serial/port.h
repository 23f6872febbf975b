// An open serial port. The descriptor belongs to this object and is closed only when the last
// call using it is done, so a read racing with CloseHandle never reaches a reused descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/handles.h"
#include "platform/serial.h"

namespace skv::serial {

class Port {
public:
    Port(int fd, int wake, std::string name, std::string path);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int fd() const { return fd_; }
    // Readable once the port is closed; never drained, so every waiting reader sees it.
    int wake() const { return wake_; }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

    COMMTIMEOUTS Timeouts() const;
    void SetTimeouts(const COMMTIMEOUTS& timeouts);

    void Close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

private:
    int fd_;
    int wake_;
    std::string name_;
    std::string path_;
    mutable std::mutex mutex_;
    COMMTIMEOUTS timeouts_{};
    std::atomic<bool> closed_{false};
};

using PortTable = HandleTable<Port, HandleKind::File>;
PortTable& Ports();

// Handle values are 32 bits; anything wider is no handle, not one to be truncated into one.
bool Fits32(HANDLE handle);
// The port behind a handle, or null (with the last error set) when the handle is not an open port.
std::shared_ptr<Port> Lookup(HANDLE handle);

}  // namespace skv::serial
