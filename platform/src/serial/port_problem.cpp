/*
 * Turns a failed open or setup into one error line for the log. OpenProblemLine builds the text
 * from the step that refused and its error number, and ReportOpenProblem writes it;
 * ReportSetupProblem does both for later failures. The error comes as an argument because errno
 * may change before the text is made.
 */
#include "serial/port_problem.h"

#include <cerrno>
#include <cstring>

#include "core/log.h"

namespace skv::serial {
namespace {

void Write(const std::string& line) { log::Line(log::Priority::Error, line); }

}  // namespace

std::string OpenProblemLine(const std::string& portName, const std::string& path, OpenStep step, int error) {
    std::string line = "skelvorin: cannot open " + portName + " (" + log::Shown(path) + "): ";
    switch (step) {
    case OpenStep::NotACharacterDevice:
        return line + "not a serial device";
    case OpenStep::Flock:
        // A lock held elsewhere shows as EWOULDBLOCK; other flock errors leave the switch for the
        // system's own text.
        if (error == EWOULDBLOCK) return line + "in use: another program holds a lock on it (flock)";
        break;
    case OpenStep::ExclusiveMode:
    // Shares a case with ExclusiveMode because a terminal already in exclusive mode refuses the
    // open itself with EBUSY.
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
    // Two errors get plainer words than strerror has, such as ENOTTY when the device is no
    // terminal.
    std::string reason = error == ENOTTY   ? "not a terminal line"
                         : error == EINVAL ? "the device does not take the line settings"
                                           : std::strerror(error);
    Write("skelvorin: cannot " + std::string(what) + " " + portName + " (" + log::Shown(path) + "): " + reason);
}


}  // namespace skv::serial
