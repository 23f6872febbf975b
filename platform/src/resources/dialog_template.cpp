#include "resources/dialog_template.h"

#include "resources/byte_reader.h"

namespace skv::resources {
namespace {

// 0x0000 for none, 0xFFFF and a number, or a zero-terminated string.
bool ReadTemplateName(ByteReader& r, TemplateName& out) {
    WORD first = 0;
    if (!r.Read(first)) return false;
    out.text.clear();
    out.ordinal = 0;
    if (first == 0x0000) {
        out.kind = TemplateName::Kind::None;
        return true;
    }
    if (first == 0xFFFF) {
        out.kind = TemplateName::Kind::Ordinal;
        return r.Read(out.ordinal);
    }
    out.kind = TemplateName::Kind::String;
    std::u16string rest;
    if (!r.String(rest)) return false;
    out.text.push_back(static_cast<char16_t>(first));
    out.text += rest;
    return true;
}

bool ReadItem(ByteReader& r, DialogItemTemplate& item) {
    WORD dataSize = 0;
    if (!r.Align(4) || !r.Read(item.style) || !r.Read(item.exStyle) || !r.Read(item.x) || !r.Read(item.y) ||
        !r.Read(item.cx) || !r.Read(item.cy) || !r.Read(item.id) || !ReadTemplateName(r, item.windowClass) ||
        !ReadTemplateName(r, item.title) || !r.Read(dataSize))
        return false;
    item.creationData.clear();
    if (dataSize == 0) return true;
    // The size counts its own word.
    if (dataSize < 2 || dataSize - 2u > r.Remaining()) return false;
    item.creationData.assign(r.Here(), r.Here() + (dataSize - 2));
    return r.Skip(dataSize - 2u);
}

}  // namespace

bool ParseDialogTemplate(const void* bytes, std::size_t size, DialogTemplate& out) {
    if (bytes == nullptr) return false;
    ByteReader r(static_cast<const std::uint8_t*>(bytes), size);
    WORD count = 0;
    if (!r.Read(out.style) || !r.Read(out.exStyle) || !r.Read(count) || !r.Read(out.x) || !r.Read(out.y) ||
        !r.Read(out.cx) || !r.Read(out.cy))
        return false;
    // The extended form starts with version 1 and signature 0xFFFF where the style would be.
    if ((out.style & 0xFFFF) == 0x0001 && (out.style >> 16) == 0xFFFF) return false;
    if (!ReadTemplateName(r, out.menu) || !ReadTemplateName(r, out.windowClass) || !r.String(out.title))
        return false;
    out.hasFont = (out.style & DS_SETFONT) != 0;
    out.pointSize = 0;
    out.faceName.clear();
    if (out.hasFont && (!r.Read(out.pointSize) || !r.String(out.faceName))) return false;
    out.items.clear();
    // Grown item by item, so that a damaged count cannot ask for more than the bytes hold.
    for (WORD i = 0; i < count; ++i) {
        DialogItemTemplate item;
        if (!ReadItem(r, item)) return false;
        out.items.push_back(std::move(item));
    }
    return true;
}

}  // namespace skv::resources
