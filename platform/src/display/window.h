// The desktop-window display at a given zoom, and what it shows, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "display/backend.h"

namespace skv::display {

// Null when no video driver starts here.
std::unique_ptr<Backend> MakeWindowScaled(int scale);

// The window's picture as its renderer holds it, 0x00RRGGBB; false when `backend` is no desktop
// window or it did not answer in time.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
bool ReadWindowPicture(Backend& backend, WindowPicture& out);

}  // namespace skv::display
