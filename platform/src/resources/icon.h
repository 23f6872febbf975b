// Icons: decoded images held in the icon table, drawn by DrawIcon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform.h"

namespace skv::resources {

struct Icon {
    int width = 0;
    int height = 0;
    // 0xAARRGGBB, rows top first. Alpha 0 leaves the screen as it is, unless `invert` has a
    // colour there: a set mask bit over a non-black colour inverts the screen by it.
    std::vector<std::uint32_t> argb;
    std::vector<std::uint32_t> invert;  // empty when no pixel inverts
};

// An icon image as the icon resources hold it: a DIB (header, palette, colour rows, AND mask),
// 1, 4, 8, 24 or 32 bits a pixel. False when it is damaged or of another kind.
bool DecodeIconImage(const BYTE* data, std::size_t size, Icon& out);

std::shared_ptr<const Icon> LookupIcon(HICON icon);

// The program's own icon (its first icon group) as an .ico file: the group's images as they are
// held, for what shows the program outside its screen. False when it has none.
bool ProgramIconFile(std::vector<std::uint8_t>& out);

}  // namespace skv::resources
