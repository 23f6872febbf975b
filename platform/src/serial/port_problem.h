// The one line a user can act on when a port cannot be opened or set up: the device, the
// system's reason and what to do about it (the dialout group for a refused permission; for a
// port in use, which kind of lock held it). The message box of the program says only that it
// failed.
#pragma once

#include <string>

namespace skv::serial {

// Why an open failed, beyond errno: which kind of lock held the line.
enum class OpenStep { Open, NotACharacterDevice, Flock, ExclusiveMode };

void ReportOpenProblem(const std::string& portName, const std::string& path, OpenStep step, int error);
void ReportSetupProblem(const std::string& portName, const std::string& path, const char* what, int error);

// The line itself, for tests.
std::string OpenProblemLine(const std::string& portName, const std::string& path, OpenStep step, int error);

}  // namespace skv::serial
