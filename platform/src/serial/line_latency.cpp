/*
 * Asks the tty driver for low latency, then reads the adapter's latency timer from sysfs and logs
 * a warning when it is too long. Both steps are best effort: a failure is never reported to the
 * caller, so the port stays usable either way.
 */
#include "serial/line_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <fstream>

#include "core/hooks.h"
#include "core/log.h"

namespace skv::serial {

std::optional<int> LatencyTimerMs(const std::string& sysfs, const std::string& ttyName) {
    // The name becomes one path component, so a slash or a leading dot could point outside the
    // tty's own directory.
    if (ttyName.empty() || ttyName.find('/') != std::string::npos || ttyName[0] == '.') return std::nullopt;
    std::ifstream in(sysfs + "/class/tty/" + ttyName + "/device/latency_timer");
    int ms = -1;
    // A missing file fails the extraction just as non-numeric text does; 0 is a valid reading.
    if (!(in >> ms) || ms < 0) return std::nullopt;
    return ms;
}

void TuneLineLatency(int fd, const std::string& portName, const std::string& path) {
    serial_struct serial{};
    // Settings are read first so that writing them back changes this one flag only.
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }

    // The device's own name, whatever link it was opened through (/dev/serial/by-id/...).
    std::error_code error;
    std::filesystem::path device = std::filesystem::canonical(path, error);
    if (error) return;
    std::string sysfs = hooks::SysfsRootOverride();
    auto ms = LatencyTimerMs(sysfs.empty() ? "/sys" : sysfs, device.filename().string());
    // A timer of 2 stays quiet, 3 warns.
    if (!ms || *ms <= kLatencyTimerLimitMs) return;
    log::Linef(log::Priority::Warning,
               "skelvorin: %s (%s) holds short packets back for up to %d ms, its USB adapter's latency timer; the "
               "udev rule %s sets it to 1 ms (sudo udevadm trigger --action=add --subsystem-match=usb-serial, or "
               "plug the adapter in again)",
               portName.c_str(), log::Shown(path).c_str(), *ms, kLatencyRule);
}

}  // namespace skv::serial
