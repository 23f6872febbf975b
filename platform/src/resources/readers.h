// Readers of single resources, each bounded by its entry's own bytes.
#pragma once

#include <vector>

#include "resources/res_image.h"

namespace skv::resources {

// Records of 8 bytes (flags, key, command, padding) up to the one that carries the last-entry
// flag; a table that ends without it is damaged.
bool ReadAcceleratorTable(const ResEntry& entry, std::vector<ACCEL>& out);

struct IconGroupEntry {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    WORD id = 0;
};
// The directory of an icon group: its images' sizes and their RT_ICON ids.
bool ReadIconGroup(const ResEntry& group, std::vector<IconGroupEntry>& out);

}  // namespace skv::resources
