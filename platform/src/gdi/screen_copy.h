// The screen for threads other than the one that draws it (the web page's endpoint): a copy
// the UI thread takes when it is idle after painting, only once something has asked for it.
#pragma once

#include <cstdint>

#include "gdi/framebuffer.h"

namespace skv::gdi {

// From now on the UI thread keeps the copy. Any thread.
void KeepScreenCopy();

// On the UI thread, with nothing left to paint: copies the screen when it changed since the
// last copy and a copy is kept.
void CopyScreenIfKept();

struct ScreenCopy {
    std::uint64_t frame = 0;  // grows with every copy that changed something; 0: none yet
    std::uint32_t pixels[kScreenWidth * kScreenHeight];
};
// The latest copy's frame. Any thread.
std::uint64_t LatestScreenFrame();
// The latest copy into `out`, unless `out` already holds that frame. Any thread.
void ReadScreenCopy(ScreenCopy& out);

}  // namespace skv::gdi
