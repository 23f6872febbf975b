#pragma once

#include <string>
#include <string_view>

namespace skv::serial {

// The number n of a port name "COMn:", or 0 for anything else.
int ParsePortName(std::u16string_view name);
// The device file behind "COMn:".
std::string DevicePath(int n);

}  // namespace skv::serial
