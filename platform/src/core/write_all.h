// Writes a whole buffer to a descriptor, across short writes and interruptions. On any other
// error it stops there, with errno set: how much was written tells the caller.
#pragma once

#include <cstddef>

namespace skv {
std::size_t WriteAll(int fd, const char* data, std::size_t size);
}  // namespace skv
