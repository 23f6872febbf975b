// The receiver's encoding on the line: big-endian fields, and each packet sent as DLE, its bytes
// with every DLE doubled, DLE ETX. Plain C++ with no project headers, so that a stand-alone
// program (the demonstration's feeder) can use it as the tests do.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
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

// The proleptic Gregorian calendar, days counted from 1970-01-01, for the date fields the
// receiver sends: the standard library's, apart from the program's own arithmetic.
inline long long DaysFromCivil(int y, unsigned m, unsigned d) {
    return std::chrono::sys_days{std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)}.time_since_epoch().count();
}

inline void CivilFromDays(long long z, int& y, int& m, int& d) {
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{z}}};
    y = static_cast<int>(date.year());
    m = static_cast<int>(static_cast<unsigned>(date.month()));
    d = static_cast<int>(static_cast<unsigned>(date.day()));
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

// `n` bytes written whole to the line (a pseudo-terminal's other end), across short writes and
// interruptions; false when the line refuses them.
inline bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// One second of a healthy receiver, the `n`th of a run: the time in UTC, then the oscillator
// locked, its values wandering a little from second to second.
inline Bytes HealthySecond(long long unixSeconds, int n) {
    const int utcOffset = 18;
    long long gps = unixSeconds - kGpsEpochUnixSeconds + utcOffset;
    long long week = gps / 604800, tow = gps % 604800;
    long long day = unixSeconds / 86400, sod = unixSeconds % 86400;
    // Civil date of the day, for the receiver's own date fields.
    int y = 0, m = 0, d = 0;
    CivilFromDays(day, y, m, d);

    Bytes primary(18, 0);
    primary[0] = 0x8F;
    primary[1] = 0xAB;
    PutBig(primary, 2, static_cast<std::uint64_t>(tow), 4);
    PutBig(primary, 6, static_cast<std::uint64_t>(week % 1024), 2);
    PutBig(primary, 8, utcOffset, 2);
    primary[10] = 0x01;  // UTC
    primary[11] = static_cast<std::uint8_t>(sod % 60);
    primary[12] = static_cast<std::uint8_t>(sod / 60 % 60);
    primary[13] = static_cast<std::uint8_t>(sod / 3600);
    primary[14] = static_cast<std::uint8_t>(d);
    primary[15] = static_cast<std::uint8_t>(m);
    PutBig(primary, 16, static_cast<std::uint64_t>(y), 2);

    Bytes supplemental(69, 0);
    supplemental[0] = 0x8F;
    supplemental[1] = 0xAC;
    supplemental[3] = 0;   // normal discipline
    supplemental[13] = 0;  // doing fixes
    supplemental[14] = 0;  // phase locking
    PutFloat(supplemental, 17, static_cast<float>(3.0 * std::sin(n * 0.7)));
    PutFloat(supplemental, 21, static_cast<float>(0.02 * std::cos(n * 0.3)));
    PutFloat(supplemental, 29, 2.0631f + 0.0001f * static_cast<float>(n % 7));
    PutFloat(supplemental, 33, 41.2f + 0.1f * static_cast<float>(n % 3));

    Bytes line;
    AppendFrame(line, primary);
    AppendFrame(line, supplemental);
    return line;
}

}  // namespace wire
