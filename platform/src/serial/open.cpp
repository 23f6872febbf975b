// CreateFileW for "COMn:", and closing what it opened.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "core/hooks.h"
#include "serial/line_latency.h"
#include "serial/port.h"
#include "serial/port_path.h"
#include "serial/port_problem.h"
#include "serial/recording.h"
#include "serial/trace_port.h"

namespace {

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBUSY:
    case EWOULDBLOCK:
        return ERROR_SHARING_VIOLATION;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace

int skv::serial::OpenExclusive(const std::string& path, OpenStep& step) {
    step = OpenStep::Open;
    // Non-blocking, so that a line without carrier does not hold up the open; reads poll anyway.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int error = 0;
    struct stat st {};
    // The path comes from the environment: only a character device is taken for a port, so a
    // pipe or a plain file named there is never read as if it were the receiver.
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISCHR(st.st_mode))
        step = OpenStep::NotACharacterDevice, error = ENODEV;
    // Only a terminal is a line that one program may hold. Another character device (one
    // that cannot carry a line, such as /dev/null) is opened unlocked: its lock would be
    // machine-wide and make unrelated openers fail; its line settings fail later anyway.
    else if (::isatty(fd) && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        step = OpenStep::Flock, error = errno;
    else if (::isatty(fd) && ::ioctl(fd, TIOCEXCL) != 0)
        step = OpenStep::ExclusiveMode, error = errno;
    if (error != 0) {
        // Nothing of ours was set; a mark another program set is not ours to clear.
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

namespace {

bool ClosePort(std::uint32_t value) {
    auto port = skv::serial::Ports().Remove(value);
    if (!port) return false;
    // A reader still inside ReadFile holds its own reference: it wakes, fails, and the last
    // reference closes the descriptor.
    port->Close();
    skv::serial::TracePort("close", port->name(), port->path(), true);
    return true;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD, HANDLE templateFile) {
    int n = name ? skv::serial::ParsePortName(name) : 0;
    // Nothing but the ports is ever opened; a port is always opened exclusively and must exist.
    if (n == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string portName = "COM" + std::to_string(n) + ":";
    std::string path = skv::serial::DevicePath(n);
    auto fail = [&](DWORD error) {
        skv::serial::NoteSetupFailure();
        skv::serial::TracePort("open", portName, path, false);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    if (shareMode != 0 || creation != OPEN_EXISTING || templateFile != nullptr ||
        (access & (GENERIC_READ | GENERIC_WRITE)) == 0)
        return fail(ERROR_INVALID_PARAMETER);
    if (skv::hooks::ConsumeFailure(skv::hooks::FailingCall::CreateFileW)) return fail(ERROR_FILE_NOT_FOUND);

    skv::serial::OpenStep step{};
    int fd = skv::serial::OpenExclusive(path, step);
    if (fd < 0) {
        int error = errno;
        skv::serial::ReportOpenProblem(portName, path, step, error);
        return fail(ErrorFromErrno(error));
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        DWORD error = ErrorFromErrno(errno);
        skv::serial::CloseExclusive(fd);
        return fail(error);
    }
    auto port = std::make_shared<skv::serial::Port>(fd, wake, portName, path);
    static const bool closes = (skv::SetHandleCloser(skv::HandleKind::File, ClosePort), true);
    (void)closes;
    std::uint32_t value = skv::serial::Ports().Add(port);
    if (value == 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
    skv::serial::TracePort("open", portName, path, true);
    skv::serial::TuneLineLatency(fd, portName, path);
    if (n == 1) skv::serial::StartRecording(path);
    return skv::HandleFromValue<HANDLE>(value);
}
