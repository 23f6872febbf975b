/*
 * Splits a .res image into entries in one forward pass, and compares entry names with the names
 * callers ask for. One reader walks the whole image while a second, limited to the current header,
 * reads the type, name and fixed fields. The entries' data pointers lead into the image, so it has
 * to outlive them.
 */
#include "resources/res_image.h"

#include "resources/byte_reader.h"

namespace skv::resources {
namespace {

constexpr DWORD kMinHeaderSize = 32;  // sizes, two ordinals and the fixed tail

// The first word decides the form: 0xFFFF announces an ordinal, while another value is already the
// first character. An empty string is refused.
bool ReadName(ByteReader& r, ResName& out) {
    WORD first = 0;
    if (!r.Read(first)) return false;
    if (first == 0xFFFF) {
        out.isOrdinal = true;
        return r.Read(out.ordinal);
    }
    out.isOrdinal = false;
    out.text.clear();
    for (WORD c = first; c != 0;) {
        out.text.push_back(static_cast<char16_t>(c));
        if (!r.Read(c)) return false;
    }
    return !out.text.empty();
}

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

bool ParseResImage(const BYTE* bytes, std::size_t size, std::vector<ResEntry>& out) {
    out.clear();
    if (bytes == nullptr) return false;
    ByteReader r(bytes, size);
    bool first = true;
    while (r.Remaining() > 0) {
        // Entries start DWORD-aligned; trailing padding may end the image.
        if (!r.Align(4)) return false;
        if (r.Remaining() == 0) break;
        const std::size_t start = r.Offset();
        DWORD dataSize = 0;
        DWORD headerSize = 0;
        if (!r.Read(dataSize) || !r.Read(headerSize)) return false;
        if (headerSize < kMinHeaderSize || headerSize % 4 != 0) return false;
        // Eight bytes of the header have been read by now; the minimum checked above keeps the
        // subtraction from wrapping.
        if (headerSize - 8 > r.Remaining()) return false;
        ByteReader header(bytes + start, headerSize);
        header.Skip(8);
        ResEntry e;
        DWORD dataVersion = 0;
        DWORD version = 0;
        DWORD characteristics = 0;
        if (!ReadName(header, e.type) || !ReadName(header, e.name) || !header.Align(4) ||
            !header.Read(dataVersion) || !header.Read(e.memoryFlags) || !header.Read(e.language) ||
            !header.Read(version) || !header.Read(characteristics))
            return false;
        // Jumps by the stated header size, not by what was read from it, so extra header bytes are
        // skipped.
        r.Skip(headerSize - 8);
        e.data = r.Here();
        e.size = dataSize;
        if (!r.Skip(dataSize)) return false;
        if (first) {
            // The marker entry: no data, type and name ordinal 0.
            if (dataSize != 0 || !e.type.isOrdinal || e.type.ordinal != 0 || !e.name.isOrdinal ||
                e.name.ordinal != 0)
                return false;
            first = false;
            continue;
        }
        out.push_back(std::move(e));
    }
    // An image without the marker entry, an empty one included, fails here.
    return !first;
}

bool NameMatches(const ResName& name, LPCWSTR wanted) {
    if (wanted == nullptr) return false;
    if (IS_INTRESOURCE(wanted))
        return name.isOrdinal && name.ordinal == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(wanted));
    if (name.isOrdinal) return false;
    std::size_t i = 0;
    for (; wanted[i] != 0; ++i)
        if (i >= name.text.size() || Upper(wanted[i]) != Upper(name.text[i])) return false;
    // Rejects a mere prefix: wanted AB against a stored AB1 stops at 2, not 3.
    return i == name.text.size();
}

}  // namespace skv::resources
