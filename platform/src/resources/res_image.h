// The standard 32-bit .res format, split into its entries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform.h"

namespace skv::resources {

struct ResName {
    bool isOrdinal = false;
    WORD ordinal = 0;
    std::u16string text;  // as stored: the compiler writes names in upper case
};

struct ResEntry {
    ResName type;
    ResName name;
    WORD language = 0;
    WORD memoryFlags = 0;
    const BYTE* data = nullptr;  // into the image
    DWORD size = 0;
};

// False when the image is damaged anywhere; then `out` may be partly filled. The leading empty entry
// that marks the format is not reported.
bool ParseResImage(const BYTE* bytes, std::size_t size, std::vector<ResEntry>& out);

// A name given as MAKEINTRESOURCEW(n) matches ordinal n; a string matches a string name
// regardless of ASCII case, as the compiler upper-cases them.
bool NameMatches(const ResName& name, LPCWSTR wanted);

}  // namespace skv::resources
