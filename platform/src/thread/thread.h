// Threads made by CreateThread, addressed by their handles.
#pragma once

#include <cstdint>

namespace skv::thread {

// CloseHandle of a thread: true when `value` was an open thread handle, which is then closed. The
// thread itself runs on.
bool CloseThreadHandle(std::uint32_t value);

}  // namespace skv::thread
