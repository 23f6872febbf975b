// The formatter behind swprintf and wsprintfW. Conversions mean what they mean on the
// platform: %s is a wide string, %hs a narrow (UTF-8) one, %c a wide character, and the l
// modifier is 32 bits as the platform's long is. Floating point is written by the C library, so
// that it reads exactly as its narrow %f does. Nothing here allocates.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/text.h"
#include "text/utf.h"

namespace skv::text {
namespace {

struct Output {
    WCHAR* buffer;
    std::size_t room;  // characters that may be stored, the terminator not counted
    std::size_t length = 0;
    bool cut = false;

    void Put(WCHAR c) {
        if (length < room)
            buffer[length++] = c;
        else
            cut = true;
    }
    void Repeat(WCHAR c, long long n) {
        for (; n > 0 && !cut; --n) Put(c);
    }
    void PutNarrow(const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n && !cut; ++i) Put(static_cast<unsigned char>(text[i]));
    }
};

enum class Size { Default, Char, Short, Long, LongLong, Wide };

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alt = false;
    long long width = 0;
    int precision = -1;  // none
    Size size = Size::Default;
};

void PadBefore(Output& out, const Spec& spec, long long length) {
    if (!spec.left) out.Repeat(u' ', spec.width - length);
}
void PadAfter(Output& out, const Spec& spec, long long length) {
    if (spec.left) out.Repeat(u' ', spec.width - length);
}

void FormatInteger(Output& out, const Spec& spec, WCHAR conversion, unsigned long long magnitude, bool negative) {
    char digits[24];
    int count = 0;
    const char* alphabet = conversion == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned base = conversion == u'x' || conversion == u'X' ? 16 : conversion == u'o' ? 8 : 10;
    for (unsigned long long v = magnitude; v; v /= base) digits[count++] = alphabet[v % base];

    long long zeros = spec.precision > count ? spec.precision - count : 0;
    if (spec.precision < 0 && count == 0) zeros = 1;  // a plain zero
    if (conversion == u'o' && spec.alt && zeros == 0 && (count == 0 || digits[count - 1] != '0')) zeros = 1;

    char sign = 0;
    if (conversion == u'd' || conversion == u'i') sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
    const char* prefix = "";
    if (spec.alt && magnitude != 0 && base == 16) prefix = conversion == u'X' ? "0X" : "0x";
    long long prefixLength = static_cast<long long>(std::strlen(prefix));

    long long length = (sign ? 1 : 0) + prefixLength + zeros + count;
    if (spec.zero && !spec.left && spec.precision < 0 && spec.width > length) {
        zeros += spec.width - length;
        length = spec.width;
    }
    PadBefore(out, spec, length);
    if (sign) out.Put(static_cast<WCHAR>(sign));
    out.PutNarrow(prefix, static_cast<std::size_t>(prefixLength));
    out.Repeat(u'0', zeros);
    while (count > 0 && !out.cut) out.Put(static_cast<WCHAR>(digits[--count]));
    PadAfter(out, spec, length);
}

void FormatWideString(Output& out, const Spec& spec, const WCHAR* text) {
    if (!text) text = u"(null)";
    long long length = 0;
    while ((spec.precision < 0 || length < spec.precision) && text[length]) ++length;
    PadBefore(out, spec, length);
    for (long long i = 0; i < length && !out.cut; ++i) out.Put(text[i]);
    PadAfter(out, spec, length);
}

// Narrow text is UTF-8; precision and width count the UTF-16 units it becomes.
void FormatNarrowString(Output& out, const Spec& spec, const char* text) {
    if (!text) text = "(null)";
    std::string_view view(text);
    auto walk = [&](auto&& emit) {
        long long units = 0;
        for (std::size_t i = 0; i < view.size();) {
            WCHAR pair[2];
            std::size_t n = EncodeUtf16(NextCodePoint(view, i), pair);
            if (spec.precision >= 0 && units + static_cast<long long>(n) > spec.precision) break;
            units += static_cast<long long>(n);
            emit(pair, n);
        }
        return units;
    };
    long long length = walk([](const WCHAR*, std::size_t) {});
    PadBefore(out, spec, length);
    walk([&](const WCHAR* pair, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) out.Put(pair[k]);
    });
    PadAfter(out, spec, length);
}

void FormatCharacter(Output& out, const Spec& spec, WCHAR c) {
    PadBefore(out, spec, 1);
    out.Put(c);
    PadAfter(out, spec, 1);
}

// Beyond this many digits after the point every double's expansion is zeros; the rest are
// added here so that the C library's output fits the stack buffer.
constexpr int kMaxFloatPrecision = 1100;

void FormatFloat(Output& out, const Spec& spec, WCHAR conversion, double value) {
    char format[16];
    int f = 0;
    format[f++] = '%';
    if (spec.plus) format[f++] = '+';
    if (spec.space) format[f++] = ' ';
    if (spec.alt) format[f++] = '#';
    int precision = spec.precision;
    long long extraZeros = 0;
    if (precision > kMaxFloatPrecision) {
        bool trimmed = (conversion == u'g' || conversion == u'G') && !spec.alt;
        if (!trimmed) extraZeros = precision - kMaxFloatPrecision;
        precision = kMaxFloatPrecision;
    }
    if (precision >= 0) {
        format[f++] = '.';
        format[f++] = '*';
    }
    format[f++] = static_cast<char>(conversion);
    format[f] = 0;

    char digits[1536];
    int n = precision >= 0 ? std::snprintf(digits, sizeof digits, format, precision, value)
                           : std::snprintf(digits, sizeof digits, format, value);
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof digits)) n = static_cast<int>(sizeof digits) - 1;
    bool finite = std::isfinite(value);
    if (!finite) extraZeros = 0;

    // Where the zeros beyond the C library's digits belong: before the exponent.
    int tail = n;
    if (extraZeros > 0)
        for (int i = 0; i < n; ++i)
            if (digits[i] == 'e' || digits[i] == 'E' || digits[i] == 'p' || digits[i] == 'P') {
                tail = i;
                break;
            }

    int head = 0;  // sign and 0x, which zero padding goes after
    if (head < n && (digits[head] == '-' || digits[head] == '+' || digits[head] == ' ')) ++head;
    if ((conversion == u'a' || conversion == u'A') && head + 1 < n && digits[head] == '0' &&
        (digits[head + 1] == 'x' || digits[head + 1] == 'X'))
        head += 2;

    long long length = n + extraZeros;
    long long padZeros = 0;
    if (spec.zero && !spec.left && finite && spec.width > length) {
        padZeros = spec.width - length;
        length = spec.width;
    }
    PadBefore(out, spec, length);
    out.PutNarrow(digits, static_cast<std::size_t>(head));
    out.Repeat(u'0', padZeros);
    out.PutNarrow(digits + head, static_cast<std::size_t>(tail - head));
    out.Repeat(u'0', extraZeros);
    out.PutNarrow(digits + tail, static_cast<std::size_t>(n - tail));
    PadAfter(out, spec, length);
}

// %hs and %hc are narrow; so are %S and %C, the other width, unless l or w makes them wide.
bool NarrowArgument(const Spec& spec, WCHAR conversion) {
    if (spec.size == Size::Short || spec.size == Size::Char) return true;
    bool other = conversion == u'S' || conversion == u'C';
    return other && spec.size != Size::Long && spec.size != Size::Wide;
}

void Format(Output& out, const WCHAR* format, va_list* args) {
    const WCHAR* p = format;
    while (*p && !out.cut) {
        if (*p != u'%') {
            out.Put(*p++);
            continue;
        }
        const WCHAR* start = p++;
        Spec spec;
        for (;; ++p) {
            if (*p == u'-')
                spec.left = true;
            else if (*p == u'+')
                spec.plus = true;
            else if (*p == u' ')
                spec.space = true;
            else if (*p == u'0')
                spec.zero = true;
            else if (*p == u'#')
                spec.alt = true;
            else
                break;
        }
        if (*p == u'*') {
            int w = va_arg(*args, int);
            if (w < 0) {
                spec.left = true;
                spec.width = -static_cast<long long>(w);
            } else {
                spec.width = w;
            }
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') {
                if (spec.width < 1'000'000'000) spec.width = spec.width * 10 + (*p - u'0');
                ++p;
            }
        }
        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                int q = va_arg(*args, int);
                spec.precision = q < 0 ? -1 : q;
                ++p;
            } else {
                int q = 0;
                while (*p >= u'0' && *p <= u'9') {
                    if (q < 1'000'000'000 / 10) q = q * 10 + (*p - u'0');
                    ++p;
                }
                spec.precision = q;
            }
        }
        if (*p == u'h') {
            ++p;
            spec.size = Size::Short;
            if (*p == u'h') {
                ++p;
                spec.size = Size::Char;
            }
        } else if (*p == u'l') {
            ++p;
            spec.size = Size::Long;
            if (*p == u'l') {
                ++p;
                spec.size = Size::LongLong;
            }
        } else if (*p == u'w') {
            ++p;
            spec.size = Size::Wide;
        } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
            p += 3;
            spec.size = Size::LongLong;
        } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
            p += 3;
        } else if (*p == u'z' || *p == u'j' || *p == u't') {
            ++p;
            spec.size = Size::LongLong;
        }

        WCHAR conversion = *p;
        if (conversion) ++p;
        switch (conversion) {
        case u'd':
        case u'i': {
            long long v;
            if (spec.size == Size::LongLong)
                v = va_arg(*args, long long);
            else if (spec.size == Size::Short)
                v = static_cast<short>(va_arg(*args, int));
            else if (spec.size == Size::Char)
                v = static_cast<signed char>(va_arg(*args, int));
            else
                v = va_arg(*args, int);
            unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                                 : static_cast<unsigned long long>(v);
            FormatInteger(out, spec, conversion, magnitude, v < 0);
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            unsigned long long v;
            if (spec.size == Size::LongLong)
                v = va_arg(*args, unsigned long long);
            else if (spec.size == Size::Short)
                v = static_cast<unsigned short>(va_arg(*args, unsigned));
            else if (spec.size == Size::Char)
                v = static_cast<unsigned char>(va_arg(*args, unsigned));
            else
                v = va_arg(*args, unsigned);
            FormatInteger(out, spec, conversion, v, false);
            break;
        }
        case u'p': {
            Spec pointer = spec;
            pointer.precision = static_cast<int>(2 * sizeof(void*));
            FormatInteger(out, pointer, u'X', reinterpret_cast<std::uintptr_t>(va_arg(*args, void*)), false);
            break;
        }
        case u'c':
        case u'C': {
            int c = va_arg(*args, int);
            if (NarrowArgument(spec, conversion)) {
                unsigned char b = static_cast<unsigned char>(c);
                FormatCharacter(out, spec, b < 0x80 ? b : static_cast<WCHAR>(kReplacement));
            } else {
                FormatCharacter(out, spec, static_cast<WCHAR>(c));
            }
            break;
        }
        case u's':
        case u'S': {
            if (NarrowArgument(spec, conversion))
                FormatNarrowString(out, spec, va_arg(*args, const char*));
            else
                FormatWideString(out, spec, va_arg(*args, const WCHAR*));
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            FormatFloat(out, spec, conversion, va_arg(*args, double));
            break;
        case u'%':
            out.Put(u'%');
            break;
        default:
            // Unknown (and %n, which writes through an argument): shown as written, nothing read.
            for (const WCHAR* q = start; q < p && !out.cut; ++q) out.Put(*q);
            break;
        }
    }
}

int FormatInto(WCHAR* buffer, std::size_t limit, const WCHAR* format, va_list* args, bool& cut) {
    Output out{buffer, limit - 1};
    if (format) Format(out, format, args);
    buffer[out.length] = 0;
    cut = out.cut || !format;
    return static_cast<int>(out.length);
}

}  // namespace

int FormatBounded(WCHAR* buffer, std::size_t limit, const WCHAR* format, ...) {
    if (!buffer || limit == 0) return 0;
    va_list args;
    va_start(args, format);
    bool cut = false;
    int n = FormatInto(buffer, limit, format, &args, cut);
    va_end(args);
    return n;
}

}  // namespace skv::text

int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
    if (!buffer || count == 0) return -1;
    va_list args;
    va_start(args, format);
    bool cut = false;
    int n = skv::text::FormatInto(buffer, count, format, &args, cut);
    va_end(args);
    return cut ? -1 : n;
}
