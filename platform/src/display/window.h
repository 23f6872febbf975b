// The desktop-window display at a given zoom, and what it shows, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "display/backend.h"

namespace skv::display {

// Null when no video driver starts here; WindowFailure then says why. A zoom too large for the
// screen is cut to what fits, with one line on standard error.
std::unique_ptr<Backend> MakeWindowScaled(int scale);
const char* WindowFailure();

// The window's picture as its renderer holds it, 0x00RRGGBB; false when `backend` is no desktop
// window or it did not answer in time.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
bool ReadWindowPicture(Backend& backend, WindowPicture& out);

}  // namespace skv::display
