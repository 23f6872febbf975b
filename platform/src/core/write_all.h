// Writes a whole buffer to a descriptor, across short writes and interruptions; gives up
// silently on any other error (its callers report to places that have nowhere else to go).
#pragma once

#include <cstddef>

namespace skv {
void WriteAll(int fd, const char* data, std::size_t size);
}  // namespace skv
