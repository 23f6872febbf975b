/*
 * Turns icon resources into icon handles. A load finds the group entry in the module, reads the
 * group's directory, ranks its images by how well they fit the requested size, decodes the best
 * one that can be read and scales it to exactly that size. The result goes into one table for all
 * modules and its handle into the module's own cache, so a repeated request returns the same
 * handle. LookupIcon leads from the handle back to the pixels for drawing.
 */
#include <cstdlib>
#include <limits>

#include "core/handles.h"
#include "resources/byte_reader.h"
#include "resources/icon.h"
#include "resources/module.h"
#include "resources/readers.h"

namespace skv::resources {
namespace {

using IconTable = HandleTable<Icon, HandleKind::Icon>;

IconTable& Icons() {
    static IconTable table;
    return table;
}

constexpr int kMaxIconSide = 256;

using GroupEntry = IconGroupEntry;

// Nearest size first; among equals the larger, then the deeper.
bool Better(const GroupEntry& a, const GroupEntry& b, int width, int height) {
    // Distance is the sum of both sides' differences. For 32x32, a 16x16 and a 48x48 image are
    // both 32 away, and the tie goes to the 48x48 one.
    int da = std::abs(a.width - width) + std::abs(a.height - height);
    int db = std::abs(b.width - width) + std::abs(b.height - height);
    if (da != db) return da < db;
    if (a.width * a.height != b.width * b.height) return a.width * a.height > b.width * b.height;
    return a.bitCount > b.bitCount;
}

// Nearest-neighbour scaling that rounds down: from 32 to 48 pixels wide, x = 47 reads column 47 *
// 32 / 48 = 31, so the source index stays in range. The invert colours are sampled at the same
// index as the pixels, which keeps the two arrays paired.
Icon Scaled(const Icon& in, int width, int height) {
    if (in.width == width && in.height == height) return in;
    Icon out;
    out.width = width;
    out.height = height;
    out.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (!in.invert.empty()) out.invert.resize(out.argb.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::size_t from = static_cast<std::size_t>(y * in.height / height) * static_cast<std::size_t>(in.width) +
                               static_cast<std::size_t>(x * in.width / width);
            std::size_t to = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            out.argb[to] = in.argb[from];
            if (!in.invert.empty()) out.invert[to] = in.invert[from];
        }
    return out;
}

// The leftmost pixel sits in the highest bits. At 4 bits, x = 5 is the low half of byte 2; at 1
// bit, x = 10 is byte 1 shifted right by 5.
std::uint32_t Bits(const BYTE* row, int x, int bitCount) {
    switch (bitCount) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1u;
        case 4: return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFu;
        case 8: return row[x];
        default: return 0;
    }
}

}  // namespace

bool DecodeIconImage(const BYTE* data, std::size_t size, Icon& out) {
    ByteReader r(data, size);
    DWORD headerSize = 0, compression = 0, imageSize = 0, coloursUsed = 0, important = 0;
    LONG width = 0, doubledHeight = 0, xPerMetre = 0, yPerMetre = 0;
    WORD planes = 0, bitCount = 0;
    if (!r.Read(headerSize) || !r.Read(width) || !r.Read(doubledHeight) || !r.Read(planes) || !r.Read(bitCount) ||
        !r.Read(compression) || !r.Read(imageSize) || !r.Read(xPerMetre) || !r.Read(yPerMetre) ||
        !r.Read(coloursUsed) || !r.Read(important))
        return false;
    // Images stored as PNG or compressed are not read.
    if (headerSize < 40 || compression != 0 || planes != 1) return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return false;
    // The header's height counts the colour rows and the mask rows together, so a 32-pixel icon
    // says 64. The limits also keep the size products further down small.
    if (width < 1 || width > kMaxIconSide || doubledHeight < 2 || doubledHeight % 2 != 0 ||
        doubledHeight / 2 > kMaxIconSide)
        return false;
    const int w = width;
    const int h = doubledHeight / 2;
    if (!r.Skip(headerSize - 40)) return false;

    std::uint32_t palette[256] = {};
    std::size_t paletteSize = 0;
    if (bitCount <= 8) {
        // Zero means a full palette, such as 16 colours at 4 bits. A count larger than the depth
        // allows is refused before it could run past the 256-entry array.
        paletteSize = coloursUsed != 0 ? coloursUsed : (1u << bitCount);
        if (paletteSize > (1u << bitCount)) return false;
        for (std::size_t i = 0; i < paletteSize; ++i) {
            BYTE quad[4];
            if (!r.Read(quad)) return false;
            palette[i] = static_cast<std::uint32_t>(quad[2]) << 16 | static_cast<std::uint32_t>(quad[1]) << 8 | quad[0];
        }
    }
    // Rows are padded to whole 4-byte units: 17 pixels at 4 bits are 68 bits, so (68 + 31) / 32 *
    // 4 = 12 bytes, while their mask row takes 4.
    const std::size_t colourStride = (static_cast<std::size_t>(w) * bitCount + 31) / 32 * 4;
    const std::size_t maskStride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
    const BYTE* colours = r.Here();
    if (!r.Skip(colourStride * static_cast<std::size_t>(h))) return false;
    const BYTE* mask = r.Here();
    // A 32-bit image may carry its transparency in alpha alone.
    const bool hasMask = r.Skip(maskStride * static_cast<std::size_t>(h));
    if (!hasMask && bitCount != 32) return false;

    out.width = w;
    out.height = h;
    out.argb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    out.invert.clear();
    // A single non-zero alpha byte makes the whole image use its alpha and ignore the mask. If all
    // are zero the mask decides, and without a mask the image is opaque.
    bool anyAlpha = false;
    if (bitCount == 32)
        for (int y = 0; y < h && !anyAlpha; ++y)
            for (int x = 0; x < w; ++x)
                if (colours[static_cast<std::size_t>(y) * colourStride + static_cast<std::size_t>(x) * 4 + 3] != 0) {
                    anyAlpha = true;
                    break;
                }
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom-up.
        const BYTE* colourRow = colours + static_cast<std::size_t>(h - 1 - y) * colourStride;
        const BYTE* maskRow = mask + static_cast<std::size_t>(h - 1 - y) * maskStride;
        for (int x = 0; x < w; ++x) {
            std::uint32_t rgb = 0;
            std::uint32_t alpha = 0xFF;
            if (bitCount <= 8) {
                std::uint32_t index = Bits(colourRow, x, bitCount);
                if (index >= paletteSize) return false;
                rgb = palette[index];
            } else {
                const BYTE* p = colourRow + static_cast<std::size_t>(x) * (bitCount / 8);
                rgb = static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
                if (anyAlpha) alpha = p[3];
            }
            std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            if (!anyAlpha && hasMask && Bits(maskRow, x, 1) != 0) {
                // Under a set mask bit, black stays transparent and any other colour becomes an
                // inverting pixel. The array is made at the first such pixel, so an empty one
                // tells DrawIcon that there is nothing to invert.
                if (rgb != 0) {
                    if (out.invert.empty()) out.invert.assign(out.argb.size(), 0);
                    out.invert[at] = rgb;
                }
                continue;
            }
            out.argb[at] = alpha << 24 | rgb;
        }
    }
    return true;
}

bool ReadIconGroup(const ResEntry& group, std::vector<IconGroupEntry>& out) {
    ByteReader r(group.data, group.size);
    WORD reserved = 0;
    WORD type = 0;
    WORD count = 0;
    if (!r.Read(reserved) || !r.Read(type) || !r.Read(count) || reserved != 0 || type != 1) return false;
    for (WORD i = 0; i < count; ++i) {
        BYTE w = 0, h = 0, colours = 0, unused = 0;
        WORD planes = 0, bits = 0, id = 0;
        DWORD bytes = 0;
        if (!r.Read(w) || !r.Read(h) || !r.Read(colours) || !r.Read(unused) || !r.Read(planes) || !r.Read(bits) ||
            !r.Read(bytes) || !r.Read(id))
            return false;
        // The directory stores each side in one byte, so 0 stands for 256.
        out.push_back({w == 0 ? 256 : w, h == 0 ? 256 : h, bits, id});
    }
    return !out.empty();
}

std::shared_ptr<const Icon> LookupIcon(HICON icon) { return Icons().Get(HandleValue(icon)); }

}  // namespace skv::resources

using namespace skv;
using namespace skv::resources;

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    return LoadImageIconW(instance, name, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
}

HICON LoadImageIconW(HINSTANCE instance, LPCWSTR name, int width, int height) {
    auto module = ModuleOf(instance);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (width <= 0) width = 32;
    if (height <= 0) height = 32;
    if (width > kMaxIconSide || height > kMaxIconSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    long group = FindEntry(*module, name, RT_GROUP_ICON);
    if (group < 0) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return nullptr;
    }
    // The group's index is part of the key, not its name, so spellings that differ in case share
    // one icon. Sides are at most 256, so the height fits the low 16 bits: 32x32 packs to 2097184.
    const auto key = std::make_pair(static_cast<std::size_t>(group), width << 16 | height);
    // Held through decoding and the cache insert, so two threads asking for the same icon cannot
    // both create a handle.
    std::lock_guard lock(module->cacheMutex);
    if (auto it = module->icons.find(key); it != module->icons.end())
        return HandleFromValue<HICON>(it->second);

    std::vector<GroupEntry> images;
    if (!ReadIconGroup(module->entries[static_cast<std::size_t>(group)], images)) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return nullptr;
    }
    // Tries the best fit first, falling back to the others if an image cannot be read.
    std::vector<bool> tried(images.size(), false);
    for (std::size_t attempt = 0; attempt < images.size(); ++attempt) {
        std::size_t best = images.size();
        for (std::size_t i = 0; i < images.size(); ++i)
            if (!tried[i] && (best == images.size() || Better(images[i], images[best], width, height))) best = i;
        tried[best] = true;
        long image = FindEntry(*module, MAKEINTRESOURCEW(images[best].id), RT_ICON);
        if (image < 0) continue;
        const ResEntry& e = module->entries[static_cast<std::size_t>(image)];
        Icon decoded;
        if (!DecodeIconImage(e.data, e.size, decoded)) continue;
        // The icon is stored at the requested size, not the decoded one, so no icon in the table
        // has a side above 256, the bound DrawIcon relies on.
        std::uint32_t value = Icons().Add(std::make_shared<Icon>(Scaled(decoded, width, height)));
        if (value == 0) break;
        module->icons.emplace(key, value);
        return HandleFromValue<HICON>(value);
    }
    SetLastError(ERROR_RESOURCE_NOT_FOUND);
    return nullptr;
}
