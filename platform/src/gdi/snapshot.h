// The screen as a PNG file.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rect.h"

namespace skv::gdi {

// Writes the framebuffer as a 240 x 320 8-bit RGB PNG: to a temporary file beside `path`,
// then renamed into place, so a reader never sees half a file.
bool WriteSnapshot(const char* path);

// The same pixels as the snapshot file, encoded into `out` for serving (quicker to make, a
// little larger).
bool EncodeScreenPng(const std::uint32_t* pixels, std::vector<std::uint8_t>& out);
// Only the rectangles of the screen, one under the other from the left edge, in a picture as
// wide as the widest and as tall as all (at most the screen's height; false beyond it).
bool EncodeScreenPatchPng(const std::uint32_t* pixels, const RECT* rects, int count, std::vector<std::uint8_t>& out);

// Writes the snapshot file of the settings, when one is set; a failure gets one line on
// standard error.
void WriteSnapshotIfSet();

// Reads an 8-bit RGB or RGBA PNG into 0x00RRGGBB pixels.
bool ReadPng(const char* path, int& width, int& height, std::vector<std::uint32_t>& pixels);

}  // namespace skv::gdi
