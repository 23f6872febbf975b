/*
 * Converts between UTF-16 and UTF-8 one code point at a time. ToUtf8 and FromUtf8 loop over a
 * decoder that moves the index forward and an encoder that fills a small stack buffer, then append
 * what was written. A decoder returns kReplacement for ill-formed input but still consumes at
 * least one unit, which is what lets those loops end.
 */
#include "text/utf.h"

namespace skv::text {

// `i` must be below text.size() on entry: the first unit is read without a check.
char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
    char32_t u = text[i++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u >= 0xDC00) return kReplacement;
    // A unit that is not a low surrogate stays unread, so a lone high surrogate does not swallow
    // the character after it.
    if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        char32_t low = text[i++];
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
}

char32_t NextCodePoint(std::string_view utf8, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    unsigned lead = byte(i++);
    if (lead < 0x80) return lead;
    int more = 0;
    unsigned low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    char32_t cp = 0;
    // C0 and C1 could only begin overlong forms of ASCII, so they end in the last branch with
    // stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return kReplacement;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= utf8.size()) return kReplacement;
        unsigned b = byte(i);
        if (b < low || b > high) return kReplacement;  // the offending byte starts the next one
        // Only the first continuation byte has a narrowed range.
        low = 0x80;
        high = 0xBF;
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

std::size_t EncodeUtf8(char32_t cp, char* out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

std::size_t EncodeUtf16(char32_t cp, char16_t* out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    // 0x1F600 leaves 0xF600: the upper bits give D83D, the low ten DE00.
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    char bytes[4];
    for (std::size_t i = 0; i < text.size();) out.append(bytes, EncodeUtf8(NextCodePoint(text, i), bytes));
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    char16_t units[2];
    for (std::size_t i = 0; i < text.size();) out.append(units, EncodeUtf16(NextCodePoint(text, i), units));
    return out;
}

}  // namespace skv::text
