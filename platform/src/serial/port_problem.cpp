#include "serial/port_problem.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/debug.h"
#include "core/write_all.h"

namespace skv::serial {
namespace {

struct Held {
    std::mutex mutex;
    std::string lines;
};
Held& TheHeld() {
    static Held held;
    return held;
}

// A device path from the environment, kept to one harmless line.
std::string Shown(const std::string& text) {
    std::string shown = text;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

void Write(std::string line) {
    line += '\n';
    if (debug::StderrSuppressed()) {
        Held& h = TheHeld();
        std::lock_guard lock(h.mutex);
        h.lines += line;
        return;
    }
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

std::string OpenProblemLine(const std::string& portName, const std::string& path, OpenStep step, int error) {
    std::string line = "skelvorin: cannot open " + portName + " (" + Shown(path) + "): ";
    switch (step) {
    case OpenStep::NotACharacterDevice:
        return line + "not a serial device";
    case OpenStep::Flock:
        if (error == EWOULDBLOCK) return line + "in use: another program holds a lock on it (flock)";
        break;
    case OpenStep::ExclusiveMode:
    case OpenStep::Open:
        if (error == EBUSY) return line + "in use: another program has it open for exclusive use (TIOCEXCL)";
        break;
    }
    line += std::strerror(error);
    if (error == EACCES || error == EPERM)
        line += "; serial devices belong to the group dialout: sudo usermod -aG dialout $USER, then log in again";
    return line;
}

void ReportOpenProblem(const std::string& portName, const std::string& path, OpenStep step, int error) {
    Write(OpenProblemLine(portName, path, step, error));
}

void ReportSetupProblem(const std::string& portName, const std::string& path, const char* what, int error) {
    std::string reason = error == ENOTTY   ? "not a terminal line"
                         : error == EINVAL ? "the device does not take the line settings"
                                           : std::strerror(error);
    Write("skelvorin: cannot " + std::string(what) + " " + portName + " (" + Shown(path) + "): " + reason);
}

void WriteHeldProblems() {
    Held& h = TheHeld();
    std::lock_guard lock(h.mutex);
    if (!h.lines.empty()) WriteAll(STDERR_FILENO, h.lines.data(), h.lines.size());
    h.lines.clear();
}

}  // namespace skv::serial
