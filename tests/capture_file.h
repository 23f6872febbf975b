// Reads one of the recorded receiver streams, or nothing when the recordings are absent.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

inline std::optional<std::vector<BYTE>> ReadCapture(const std::string& name) {
    std::ifstream in(std::string(SKV_CAPTURES_DIR) + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const char* const kCaptureNames[] = {"timing-a.bin", "timing-b.bin", "timing-c.bin", "timing-d.bin",
                                            "navigation-e.bin"};
