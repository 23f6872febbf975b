// What the kernel's driver does to a line's latency: a USB adapter's latency timer, which holds
// a short packet back before handing it to the host, and a UART's low-latency mode.
#pragma once

#include <optional>
#include <string>

namespace skv::serial {

// Above this the adapter delays a timing packet by more than the line itself does.
constexpr int kLatencyTimerLimitMs = 2;
// The package's udev rule that sets FTDI adapters' latency timer to 1 ms.
inline constexpr const char* kLatencyRule = "60-skelvorin-serial.rules";

// The latency timer in milliseconds of the tty named `ttyName` (ttyUSB0), read below the sysfs
// root `sysfs` (class/tty/NAME/device/latency_timer); none when the device has none.
std::optional<int> LatencyTimerMs(const std::string& sysfs, const std::string& ttyName);

// On opening the line `path` (any name of it: it is resolved): asks the driver for low latency
// where it takes the request, silently otherwise, and says in one line when the adapter still
// holds bytes back for more than kLatencyTimerLimitMs.
void TuneLineLatency(int fd, const std::string& portName, const std::string& path);

}  // namespace skv::serial
