// Reads one of the recorded receiver streams. When it is absent the calling test fails, naming
// the path: a missing recording must never pass for a checked one.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

inline std::string CapturePath(const std::string& name) { return std::string(SKV_CAPTURES_DIR) + "/" + name; }

inline std::optional<std::vector<BYTE>> ReadCapture(const std::string& name) {
    const std::string path = CapturePath(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "the recording " << path << " is missing; the tests need ../shared/captures beside the checkout";
        return std::nullopt;
    }
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const char* const kCaptureNames[] = {"timing-a.bin", "timing-b.bin", "timing-c.bin", "timing-d.bin",
                                            "navigation-e.bin"};
