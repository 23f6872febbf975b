// The receiver's encoding on the line: big-endian fields, and each packet sent as DLE, its bytes
// with every DLE doubled, DLE ETX. Plain C++ with no project headers, so that a stand-alone
// program (the demonstration's feeder) can use it as the tests do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wire {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;

// The receiver counts weeks from Sunday 6 January 1980, 00:00:00.
constexpr long long kGpsEpochDays = 3657;
constexpr long long kSecondsPerDay = 86400;
constexpr long long kGpsEpochUnixSeconds = kGpsEpochDays * kSecondsPerDay;

// `width` bytes of `value`, most significant first, at `at`.
inline void PutBig(Bytes& p, std::size_t at, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) p[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

inline void PutFloat(Bytes& p, std::size_t at, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    PutBig(p, at, bits, 4);
}

inline void PutDouble(Bytes& p, std::size_t at, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutBig(p, at, bits, 8);
}

inline void AppendFrame(Bytes& line, const Bytes& packet) {
    line.push_back(kDle);
    for (std::uint8_t b : packet) {
        line.push_back(b);
        if (b == kDle) line.push_back(kDle);
    }
    line.push_back(kDle);
    line.push_back(kEtx);
}

inline Bytes Frame(const Bytes& packet) {
    Bytes line;
    line.reserve(packet.size() + 4);
    AppendFrame(line, packet);
    return line;
}

}  // namespace wire
