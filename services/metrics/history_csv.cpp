/*
 * Turns history samples into text rows of nine comma-separated fields and back: the UTC second,
 * four floats and four integers. A loss of contact is a row whose last eight fields are empty, and
 * a connected second without oscillator values gets no row at all. Reading is strict: a row is
 * taken whole or not at all, and the caller's sample is assigned only on success. The bulk reader
 * drops rows that don't parse and reports how far the complete lines went.
 */
#include "metrics/history_csv.h"

#include <charconv>
#include <chrono>
#include <cstdint>

namespace skv::metrics {
namespace {

// Fills from the right, so short values get leading zeros: 7 at width 2 gives "07". Digits beyond
// the width are dropped.
char* Digits(char* p, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
    return p + width;
}

// "YYYY-MM-DDTHH:MM:SSZ": 20 characters for any second a 32-bit Unix time names.
constexpr std::size_t kUtcChars = 20;

char* Utc(char* p, std::uint32_t t) {
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{t / 86400}}};
    // The second of the day: 3725 comes out below as 01:02:05.
    const unsigned s = t % 86400;
    p = Digits(p, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    *p++ = '-';
    p = Digits(p, static_cast<unsigned>(date.month()), 2);
    *p++ = '-';
    p = Digits(p, static_cast<unsigned>(date.day()), 2);
    *p++ = 'T';
    p = Digits(p, s / 3600, 2);
    *p++ = ':';
    p = Digits(p, s / 60 % 60, 2);
    *p++ = ':';
    p = Digits(p, s % 60, 2);
    *p++ = 'Z';
    return p;
}

// Does no bounds check: the caller must know that `at + width` lies within the text, as ReadUtc
// does from its length test.
bool ReadDigits(std::string_view text, std::size_t at, int width, unsigned& value) {
    value = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[at + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

bool ReadUtc(std::string_view text, std::uint32_t& t) {
    if (text.size() != kUtcChars || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    unsigned y, mo, d, h, mi, s;
    if (!ReadDigits(text, 0, 4, y) || !ReadDigits(text, 5, 2, mo) || !ReadDigits(text, 8, 2, d) ||
        !ReadDigits(text, 11, 2, h) || !ReadDigits(text, 14, 2, mi) || !ReadDigits(text, 17, 2, s))
        return false;
    // Years before 1970 would give negative seconds. A leap second written as 60 is refused too.
    if (y < 1970 || h > 23 || mi > 59 || s > 59) return false;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(y)), std::chrono::month(mo), std::chrono::day(d)};
    if (!date.ok()) return false;  // the 31st of a shorter month
    const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    // `days` is 64 bits wide, so even year 9999 doesn't overflow here; the next line then refuses
    // what is past 2106-02-07T06:28:15Z.
    const std::int64_t seconds = days * 86400 + h * 3600 + mi * 60 + s;
    if (seconds > UINT32_MAX) return false;
    t = static_cast<std::uint32_t>(seconds);
    return true;
}

template <class Number>
bool ReadWhole(std::string_view field, Number& value) {
    if (field.empty()) return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first character it can't use, so "12x" succeeds with 12; only the
    // end test refuses it.
    return error == std::errc() && end == field.data() + field.size();
}

template <class Integer>
bool ReadInteger(std::string_view field, Integer& value) {
    unsigned long v = 0;
    // The cast back undoes the promotion to int, giving the type's maximum: 255 for a
    // std::uint8_t, so 256 fails instead of wrapping to 0.
    if (!ReadWhole(field, v) || v > static_cast<unsigned long>(static_cast<Integer>(~Integer{0}))) return false;
    value = static_cast<Integer>(v);
    return true;
}

}  // namespace

std::size_t FormatCsvRow(const Sample& sample, std::span<char, kCsvRowBytes> buffer) {
    const bool mark = !sample.Connected();
    if (!mark && !sample.HasOscillator()) return 0;
    char* p = Utc(buffer.data(), sample.t);
    char* const end = buffer.data() + buffer.size();
    if (mark) {
        for (int i = 0; i < 8; ++i) *p++ = ',';
    } else {
        for (float v : {sample.ppsNs, sample.mhzPpb, sample.dacV, sample.tempC}) {
            *p++ = ',';
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // float.
            p = std::to_chars(p, end, v).ptr;
        }
        for (unsigned v : {unsigned{sample.mode}, unsigned{sample.gpsStatus}, unsigned{sample.criticalAlarms},
                           unsigned{sample.minorAlarms}}) {
            *p++ = ',';
            p = std::to_chars(p, end, v).ptr;
        }
    }
    *p++ = '\n';
    return static_cast<std::size_t>(p - buffer.data());
}

void AppendCsvRow(std::string& out, const Sample& sample) {
    char row[kCsvRowBytes];
    out.append(row, FormatCsvRow(sample, row));
}

bool ParseCsvRow(std::string_view line, Sample& out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // saved again by another tool
    std::string_view fields[9];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        // Tested before the store, so a tenth field can't run past the array.
        if (count == 9) return false;
        fields[count++] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (count != 9) return false;
    Sample s;
    if (!ReadUtc(fields[0], s.t)) return false;
    bool empty = true;
    for (std::size_t i = 1; i < 9; ++i) empty = empty && fields[i].empty();
    // With only some of the eight empty, the row fails below, since ReadWhole refuses an empty
    // field.
    if (empty) {
        out = s;  // the loss of contact: no flags
        return true;
    }
    if (!ReadWhole(fields[1], s.ppsNs) || !ReadWhole(fields[2], s.mhzPpb) || !ReadWhole(fields[3], s.dacV) ||
        !ReadWhole(fields[4], s.tempC) || !ReadInteger(fields[5], s.mode) || !ReadInteger(fields[6], s.gpsStatus) ||
        !ReadInteger(fields[7], s.criticalAlarms) || !ReadInteger(fields[8], s.minorAlarms))
        return false;
    s.flags = Sample::kConnected | Sample::kOscillator | Sample::kAlarms;
    out = s;
    return true;
}

// Appends to `out` and returns the offset after the last newline: for "a\nb\nc" that is 4, leaving
// the unfinished "c" to the caller. Refused lines count as read.
std::size_t ReadCsvRows(std::string_view text, std::vector<Sample>& out) {
    std::size_t read = 0;
    for (std::size_t newline; (newline = text.find('\n', read)) != std::string_view::npos; read = newline + 1) {
        Sample s;
        if (ParseCsvRow(text.substr(read, newline - read), s)) out.push_back(s);
    }
    return read;
}

}  // namespace skv::metrics
