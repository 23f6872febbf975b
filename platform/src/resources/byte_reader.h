// Bounds-checked little-endian reads from resource bytes; every read goes through memcpy, so
// nothing depends on the data's alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace skv::resources {

class ByteReader {
public:
    // `size` may be SIZE_MAX when only the data's own structure bounds it.
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Offset() const { return offset_; }
    std::size_t Remaining() const { return size_ - offset_; }
    const std::uint8_t* Here() const { return data_ + offset_; }

    bool Skip(std::size_t n) {
        if (n > Remaining()) return false;
        offset_ += n;
        return true;
    }
    // Alignment is relative to the start of the data, which the format itself aligns.
    bool Align(std::size_t to) {
        std::size_t pad = (to - offset_ % to) % to;
        return Skip(pad);
    }
    template <class T>
    bool Read(T& value) {
        if (sizeof(T) > Remaining()) return false;
        std::memcpy(&value, data_ + offset_, sizeof(T));
        offset_ += sizeof(T);
        return true;
    }
    // A zero-terminated UTF-16 string; the terminator is consumed, not stored.
    bool String(std::u16string& out) {
        out.clear();
        for (;;) {
            char16_t c = 0;
            if (!Read(c)) return false;
            if (c == 0) return true;
            out.push_back(c);
        }
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

}  // namespace skv::resources
