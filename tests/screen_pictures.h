// The web page's screen pictures as the page draws them: a PNG's pixels (from base64, as the
// page gets them), and a patch's rectangles taken from its rows, one under the other, onto the
// picture shown.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gdi_testing.h"

namespace pictures {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// Nothing (width 0) when `png` is not one.
inline Picture Decode(const std::string& png) {
    char path[] = "/tmp/skv-picture-XXXXXX";
    const int fd = mkstemp(path);
    Picture p;
    if (fd < 0) return p;
    close(fd);
    std::ofstream(path, std::ios::binary) << png;
    if (!skv::testing::ReadPng(path, p.width, p.height, p.pixels)) p = Picture{};
    unlink(path);
    return p;
}

inline std::string FromBase64(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        const std::size_t d = digits.find(c);
        if (d == std::string::npos) break;  // '=' or the end
        v = v << 6 | static_cast<unsigned>(d);
        if ((bits += 6) >= 8) out += static_cast<char>(v >> (bits -= 8) & 0xFF);
    }
    return out;
}

// Quads x,y,w,h as screen rectangles.
inline std::vector<RECT> Rects(const std::vector<std::string>& numbers) {
    std::vector<RECT> rects;
    for (std::size_t i = 0; i + 4 <= numbers.size(); i += 4) {
        const LONG x = std::stoi(numbers[i]), y = std::stoi(numbers[i + 1]);
        rects.push_back({x, y, x + std::stoi(numbers[i + 2]), y + std::stoi(numbers[i + 3])});
    }
    return rects;
}

inline long Area(const std::vector<RECT>& rects) {
    long area = 0;
    for (const RECT& r : rects) area += long(r.right - r.left) * (r.bottom - r.top);
    return area;
}

// False when the patch is no PNG or its rectangles do not fit in it.
inline bool Draw(std::vector<std::uint32_t>& shown, const std::string& png, const std::vector<RECT>& rects) {
    const Picture picture = Decode(png);
    if (picture.width == 0) return false;
    int top = 0;
    for (const RECT& r : rects) {
        if (top + (r.bottom - r.top) > picture.height || r.right - r.left > picture.width) return false;
        for (LONG y = r.top; y < r.bottom; ++y, ++top)
            for (LONG x = r.left; x < r.right; ++x)
                shown[y * skv::testing::kScreenWidth + x] = picture.pixels[top * picture.width + (x - r.left)];
    }
    return true;
}

}  // namespace pictures
