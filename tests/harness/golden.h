// Pictures against golden ones the program (or the browser showing its page) made once and that
// were checked by eye: tests/golden/*.png. After an intended change of what they show,
// scripts/golden makes them again (review the new pictures before committing them).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gdi_testing.h"

namespace golden {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

inline bool Load(const std::string& path, Picture& p) {
    return skv::testing::ReadPng(path.c_str(), p.width, p.height, p.pixels);
}

// Channels this close count as equal: room for anti-aliasing that rounds another way.
constexpr int kChannelTolerance = 32;
// And this many pixels may differ by more, out of the screen's 76800 (in proportion for a
// picture of another size).
constexpr int kPixelTolerance = 200;
constexpr int kScreenPixels = 240 * 320;

inline int Differing(const Picture& a, const Picture& b, RECT& bounds) {
    int n = 0;
    bounds = RECT{a.width, a.height, 0, 0};
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            std::uint32_t p = a.pixels[static_cast<std::size_t>(y) * a.width + x];
            std::uint32_t q = b.pixels[static_cast<std::size_t>(y) * b.width + x];
            bool same = true;
            for (int shift : {0, 8, 16})
                same = same && std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) <=
                                   kChannelTolerance;
            if (same) continue;
            ++n;
            bounds.left = std::min<LONG>(bounds.left, x);
            bounds.top = std::min<LONG>(bounds.top, y);
            bounds.right = std::max<LONG>(bounds.right, x + 1);
            bounds.bottom = std::max<LONG>(bounds.bottom, y + 1);
        }
    return n;
}

// Compares the picture at `actual` with the golden picture `name`, or replaces the golden
// picture when SKELVORIN_UPDATE_GOLDEN is set.
inline void ExpectLooksLike(const std::string& actual, const std::string& name) {
    ASSERT_FALSE(actual.empty()) << "no picture of " << name;
    const std::string golden = std::string(SKV_SOURCE_DIR) + "/tests/golden/" + name + ".png";
    if (std::getenv("SKELVORIN_UPDATE_GOLDEN")) {
        std::filesystem::copy_file(actual, golden, std::filesystem::copy_options::overwrite_existing);
        std::printf("wrote %s\n", golden.c_str());
        return;
    }
    Picture want, got;
    ASSERT_TRUE(Load(golden, want)) << "missing golden picture " << golden << ": make it with scripts/golden";
    ASSERT_TRUE(Load(actual, got));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    RECT where{};
    const int differing = Differing(got, want, where);
    const long long allowed = static_cast<long long>(kPixelTolerance) * got.width * got.height / kScreenPixels;
    if (differing > allowed) {
        // Kept for a look beside the golden one.
        std::string kept = std::filesystem::absolute("golden-actual-" + name + ".png").string();
        std::filesystem::copy_file(actual, kept, std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << name << ": " << differing << " pixels differ from " << golden << ", within x " << where.left
                      << ".." << where.right << ", y " << where.top << ".." << where.bottom << "; the picture is in "
                      << kept << "; if the change is intended, run scripts/golden";
    }
}

}  // namespace golden
