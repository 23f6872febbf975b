// Which device stands behind "COMn:".
#include "serial/port_path.h"

#include "core/hooks.h"
#include "core/settings.h"

namespace skv::serial {

int ParsePortName(std::u16string_view name) {
    // "COM1:" onwards; the digits carry no leading zero, as the platform names its ports.
    if (name.size() < 5 || name.size() > 7 || name.substr(0, 3) != u"COM" || name.back() != u':') return 0;
    // Takes what lies between "COM" and the colon: "COM12:" has 6 characters, so 2 digits remain.
    // The length check allows three at most, which keeps n below 1000 and free of overflow.
    std::u16string_view digits = name.substr(3, name.size() - 4);
    if (digits.front() == u'0') return 0;
    int n = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return 0;
        n = n * 10 + (c - u'0');
    }
    // A well-formed number above kMaxPorts is no port either and gives 0.
    return n <= settings::kMaxPorts ? n : 0;
}

std::string DevicePath(int n) {
    std::string path = hooks::PortPathOverride(n);
    if (!path.empty()) return path;
    return settings::PortDevice(n);
}

}  // namespace skv::serial
