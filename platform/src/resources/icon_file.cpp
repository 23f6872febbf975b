/*
 * Builds an .ico in memory by copying the group's header, then appending each image found by its
 * id and pointing its directory entry at the bytes.
 */
#include <cstring>

#include "resources/byte_reader.h"
#include "resources/icon.h"
#include "resources/module.h"

namespace skv::resources {

bool ProgramIconFile(std::vector<std::uint8_t>& out) {
    out.clear();
    const std::shared_ptr<Module> module = ModuleOf(nullptr);
    if (!module) return false;
    const ResEntry* group = nullptr;
    for (const ResEntry& e : module->entries)
        if (!group && NameMatches(e.type, RT_GROUP_ICON)) group = &e;
    if (!group) return false;
    // The group's directory is the file's, but for each image's offset in place of its id.
    ByteReader r(group->data, group->size);
    WORD reserved = 0, type = 0, count = 0;
    if (!r.Read(reserved) || !r.Read(type) || !r.Read(count) || type != 1 || count == 0) return false;
    constexpr std::size_t kFileEntry = 16;
    // Space for the whole directory comes first, so with two images the first one's data starts at
    // 6 + 16 * 2 = 38.
    out.resize(6 + kFileEntry * count);
    std::memcpy(out.data(), group->data, 6);
    for (WORD i = 0; i < count; ++i) {
        BYTE fields[8];
        DWORD bytes = 0;
        WORD id = 0;
        if (!r.Read(fields) || !r.Read(bytes) || !r.Read(id)) return false;
        const long image = FindEntry(*module, MAKEINTRESOURCEW(id), RT_ICON);
        // `out` is left partly built here.
        if (image < 0) return false;
        const ResEntry& e = module->entries[static_cast<std::size_t>(image)];
        // The size is the resource's own, not the group's `bytes`, so it matches what is appended;
        // the offset must be taken before the insert.
        const DWORD size = e.size, offset = static_cast<DWORD>(out.size());
        // Recomputed for each image, as the insert below may reallocate `out`.
        std::uint8_t* entry = out.data() + 6 + kFileEntry * i;
        std::memcpy(entry, fields, sizeof fields);
        std::memcpy(entry + 8, &size, 4);
        std::memcpy(entry + 12, &offset, 4);
        out.insert(out.end(), e.data, e.data + e.size);
    }
    return true;
}

}  // namespace skv::resources
