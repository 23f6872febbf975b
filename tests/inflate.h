// zlib's own inflate, for tests that read compressed answers back: gzip's and zlib's headers
// told apart by zlib itself.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>

namespace test_zlib {

// The whole stream inflated; nothing when it is not one whole stream.
inline std::optional<std::string> Inflate(const std::string& in) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    int result = Z_OK;
    while (result == Z_OK) {
        char buffer[16384];
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

}  // namespace test_zlib
