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

// The bounded destination that the conversions write to. Exactly filling it is not a cut: with
// room 3, "abc" leaves `cut` false, and a fourth character sets it. The terminator is not written
// here but by FormatInto, in the slot that `room` leaves out.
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
    // Stops at the first refused character, so a width of a billion costs no more steps than the
    // buffer has room, plus one. A count of zero or less writes nothing, which the padding relies
    // on.
    void Repeat(WCHAR c, long long n) {
        for (; n > 0 && !cut; --n) Put(c);
    }
    // Widens byte by byte without decoding, which is right for ASCII only: the callers pass
    // prefixes and the C library's number text.
    void PutNarrow(const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n && !cut; ++i) Put(static_cast<unsigned char>(text[i]));
    }
};

// For integers Default and Long both read 32 bits. Long matters for %lS and %lc, where it selects
// the wide form.
enum class Size { Default, Char, Short, Long, LongLong, Wide };

// What one conversion asks for, between the % and its letter. The width is never negative: a
// negative * argument becomes `left` and a positive width.
struct Field {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alt = false;
    long long width = 0;
    int precision = -1;  // none
    Size size = Size::Default;
};

// `length` is everything the conversion will write, sign and prefix included. Text longer than the
// width gives a negative count and so no padding.
void PadBefore(Output& out, const Field& field, long long length) {
    if (!field.left) out.Repeat(u' ', field.width - length);
}
void PadAfter(Output& out, const Field& field, long long length) {
    if (field.left) out.Repeat(u' ', field.width - length);
}

// Writes sign, prefix, zeros and digits in that order, with blanks outside them. The sign comes
// separately from the magnitude, so the most negative value needs no special case.
void FormatInteger(Output& out, const Field& field, WCHAR conversion, unsigned long long magnitude, bool negative) {
    // The longest case is 64 bits in octal, 22 digits. They are collected lowest first and written
    // backwards; zero yields none at all.
    char digits[24];
    int count = 0;
    const char* alphabet = conversion == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned base = conversion == u'x' || conversion == u'X' ? 16 : conversion == u'o' ? 8 : 10;
    for (unsigned long long v = magnitude; v; v /= base) digits[count++] = alphabet[v % base];

    // Precision is a minimum number of digits: %.5d of 42 has two digits and gets three zeros,
    // "00042".
    long long zeros = field.precision > count ? field.precision - count : 0;
    // With an explicit precision of 0, a zero value prints no digits.
    if (field.precision < 0 && count == 0) zeros = 1;  // a plain zero
    // The alternate octal form needs a leading 0: %#o of 8 gives "010". Zeros already added by the
    // precision or by a plain zero serve for it.
    if (conversion == u'o' && field.alt && zeros == 0 && (count == 0 || digits[count - 1] != '0')) zeros = 1;

    char sign = 0;
    // Only the signed conversions show a sign; + and space do nothing for %u or %x.
    if (conversion == u'd' || conversion == u'i') sign = negative ? '-' : field.plus ? '+' : field.space ? ' ' : 0;
    const char* prefix = "";
    if (field.alt && magnitude != 0 && base == 16) prefix = conversion == u'X' ? "0X" : "0x";
    long long prefixLength = static_cast<long long>(std::strlen(prefix));

    long long length = (sign ? 1 : 0) + prefixLength + zeros + count;
    // Zero padding goes between sign and digits, so it is added to `zeros`: %08d of -42 has length
    // 3, gains five zeros and becomes "-0000042". A precision or the - flag switches it off.
    if (field.zero && !field.left && field.precision < 0 && field.width > length) {
        zeros += field.width - length;
        length = field.width;
    }
    PadBefore(out, field, length);
    if (sign) out.Put(static_cast<WCHAR>(sign));
    out.PutNarrow(prefix, static_cast<std::size_t>(prefixLength));
    out.Repeat(u'0', zeros);
    while (count > 0 && !out.cut) out.Put(static_cast<WCHAR>(digits[--count]));
    PadAfter(out, field, length);
}

void FormatWideString(Output& out, const Field& field, const WCHAR* text) {
    if (!text) text = u"(null)";
    // The precision is tested before the character is read, so with a precision the text needs no
    // terminator within that many characters.
    long long length = 0;
    while ((field.precision < 0 || length < field.precision) && text[length]) ++length;
    PadBefore(out, field, length);
    for (long long i = 0; i < length && !out.cut; ++i) out.Put(text[i]);
    PadAfter(out, field, length);
}

// Narrow text is UTF-8; precision and width count the UTF-16 units it becomes.
void FormatNarrowString(Output& out, const Field& field, const char* text) {
    if (!text) text = "(null)";
    // This looks for the terminator, so narrow text must have one even when a precision cuts it
    // short.
    std::string_view view(text);
    // Run twice with the same rules: once to count the units for the padding, once to write them.
    // Both passes must stop at the same place, or the width would be off.
    auto walk = [&](auto&& emit) {
        long long units = 0;
        for (std::size_t i = 0; i < view.size();) {
            WCHAR pair[2];
            std::size_t n = EncodeUtf16(NextCodePoint(view, i), pair);
            // A surrogate pair is kept whole or left out: with precision 1, a character that needs
            // two units prints nothing.
            if (field.precision >= 0 && units + static_cast<long long>(n) > field.precision) break;
            units += static_cast<long long>(n);
            emit(pair, n);
        }
        return units;
    };
    long long length = walk([](const WCHAR*, std::size_t) {});
    PadBefore(out, field, length);
    walk([&](const WCHAR* pair, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) out.Put(pair[k]);
    });
    PadAfter(out, field, length);
}

void FormatCharacter(Output& out, const Field& field, WCHAR c) {
    PadBefore(out, field, 1);
    out.Put(c);
    PadAfter(out, field, 1);
}

// Beyond this many digits after the point every double's expansion is zeros; the rest are
// added here so that the C library's output fits the stack buffer.
constexpr int kMaxFloatPrecision = 1100;

void FormatFloat(Output& out, const Field& field, WCHAR conversion, double value) {
    // The format for the C library is rebuilt from the parsed field. Width, - and 0 are left out
    // of it because the padding is done below on the finished text.
    char format[16];
    int f = 0;
    format[f++] = '%';
    if (field.plus) format[f++] = '+';
    if (field.space) format[f++] = ' ';
    if (field.alt) format[f++] = '#';
    int precision = field.precision;
    long long extraZeros = 0;
    if (precision > kMaxFloatPrecision) {
        // %g drops trailing zeros unless # is given, so there is nothing to add for it.
        bool trimmed = (conversion == u'g' || conversion == u'G') && !field.alt;
        if (!trimmed) extraZeros = precision - kMaxFloatPrecision;
        precision = kMaxFloatPrecision;
    }
    // Without a precision the C library applies its own default.
    if (precision >= 0) {
        format[f++] = '.';
        format[f++] = '*';
    }
    format[f++] = static_cast<char>(conversion);
    format[f] = 0;

    // Room for the longest %f: a sign, 309 digits before the point, the point and 1100 after it
    // make 1411.
    char digits[1536];
    int n = precision >= 0 ? std::snprintf(digits, sizeof digits, format, precision, value)
                           : std::snprintf(digits, sizeof digits, format, value);
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof digits)) n = static_cast<int>(sizeof digits) - 1;
    // Infinities and NaN are words, not digits: they get no extra zeros and are padded with blanks
    // even under the 0 flag.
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
    // %08.2f of -3.14159 comes back as "-3.14", five characters with a head of one; three zeros go
    // in after the sign, giving "-0003.14".
    if (field.zero && !field.left && finite && field.width > length) {
        padZeros = field.width - length;
        length = field.width;
    }
    PadBefore(out, field, length);
    out.PutNarrow(digits, static_cast<std::size_t>(head));
    out.Repeat(u'0', padZeros);
    out.PutNarrow(digits + head, static_cast<std::size_t>(tail - head));
    out.Repeat(u'0', extraZeros);
    out.PutNarrow(digits + tail, static_cast<std::size_t>(n - tail));
    PadAfter(out, field, length);
}

// %hs and %hc are narrow; so are %S and %C, the other width, unless l or w makes them wide.
bool NarrowArgument(const Field& field, WCHAR conversion) {
    if (field.size == Size::Short || field.size == Size::Char) return true;
    bool other = conversion == u'S' || conversion == u'C';
    return other && field.size != Size::Long && field.size != Size::Wide;
}

// Copies plain text and takes each conversion apart in a fixed order: flags, width, precision,
// size, letter. The arguments come by pointer so that each va_arg moves the caller's list on. Once
// the output is cut the loop ends and the remaining arguments stay unread.
void Format(Output& out, const WCHAR* format, va_list* args) {
    const WCHAR* p = format;
    while (*p && !out.cut) {
        if (*p != u'%') {
            out.Put(*p++);
            continue;
        }
        const WCHAR* start = p++;
        Field field;
        for (;; ++p) {
            if (*p == u'-')
                field.left = true;
            else if (*p == u'+')
                field.plus = true;
            else if (*p == u' ')
                field.space = true;
            else if (*p == u'0')
                field.zero = true;
            else if (*p == u'#')
                field.alt = true;
            else
                break;
        }
        if (*p == u'*') {
            int w = va_arg(*args, int);
            if (w < 0) {
                field.left = true;
                // Widened before negating, since the most negative int has no positive counterpart
                // in 32 bits.
                field.width = -static_cast<long long>(w);
            } else {
                field.width = w;
            }
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') {
                // Further digits are skipped once the width reaches a billion, so it stays below
                // ten billion and cannot overflow.
                if (field.width < 1'000'000'000) field.width = field.width * 10 + (*p - u'0');
                ++p;
            }
        }
        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                int q = va_arg(*args, int);
                // A negative * precision counts as none given.
                field.precision = q < 0 ? -1 : q;
                ++p;
            } else {
                // A point without digits means precision 0, not none.
                int q = 0;
                while (*p >= u'0' && *p <= u'9') {
                    // Digits are taken only while q is below a hundred million, which keeps it at
                    // 999,999,999 or less and within an int.
                    if (q < 1'000'000'000 / 10) q = q * 10 + (*p - u'0');
                    ++p;
                }
                field.precision = q;
            }
        }
        if (*p == u'h') {
            ++p;
            field.size = Size::Short;
            if (*p == u'h') {
                ++p;
                field.size = Size::Char;
            }
        } else if (*p == u'l') {
            ++p;
            field.size = Size::Long;
            if (*p == u'l') {
                ++p;
                field.size = Size::LongLong;
            }
        } else if (*p == u'w') {
            ++p;
            field.size = Size::Wide;
        } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
            p += 3;
            field.size = Size::LongLong;
        } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
            // I32 is the default width already, so `size` stays as it is.
            p += 3;
        } else if (*p == u'z' || *p == u'j' || *p == u't') {
            ++p;
            // The z, j and t sizes are read as 64 bits, unlike l, which stays at 32.
            field.size = Size::LongLong;
        }

        WCHAR conversion = *p;
        if (conversion) ++p;
        switch (conversion) {
        case u'd':
        case u'i': {
            long long v;
            // Arguments narrower than int arrive promoted, so they are read as int and then cut
            // down: %hd of 65535 prints -1.
            if (field.size == Size::LongLong)
                v = va_arg(*args, long long);
            else if (field.size == Size::Short)
                v = static_cast<short>(va_arg(*args, int));
            else if (field.size == Size::Char)
                v = static_cast<signed char>(va_arg(*args, int));
            else
                v = va_arg(*args, int);
            // Negated as unsigned, because the lowest long long has no positive counterpart; it
            // still gives the right magnitude, 9223372036854775808.
            unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                                 : static_cast<unsigned long long>(v);
            FormatInteger(out, field, conversion, magnitude, v < 0);
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            unsigned long long v;
            if (field.size == Size::LongLong)
                v = va_arg(*args, unsigned long long);
            else if (field.size == Size::Short)
                v = static_cast<unsigned short>(va_arg(*args, unsigned));
            else if (field.size == Size::Char)
                v = static_cast<unsigned char>(va_arg(*args, unsigned));
            else
                v = va_arg(*args, unsigned);
            FormatInteger(out, field, conversion, v, false);
            break;
        }
        case u'p': {
            Field pointer = field;
            // Two hex digits per byte, so a pointer has a fixed number of digits, 16 where
            // pointers are 8 bytes. Setting a precision also makes the 0 flag ineffective.
            pointer.precision = static_cast<int>(2 * sizeof(void*));
            FormatInteger(out, pointer, u'X', reinterpret_cast<std::uintptr_t>(va_arg(*args, void*)), false);
            break;
        }
        case u'c':
        case u'C': {
            int c = va_arg(*args, int);
            if (NarrowArgument(field, conversion)) {
                unsigned char b = static_cast<unsigned char>(c);
                // A single byte from 0x80 up is no complete UTF-8 character, so the replacement
                // character stands in for it.
                FormatCharacter(out, field, b < 0x80 ? b : static_cast<WCHAR>(kReplacement));
            } else {
                FormatCharacter(out, field, static_cast<WCHAR>(c));
            }
            break;
        }
        case u's':
        case u'S': {
            if (NarrowArgument(field, conversion))
                FormatNarrowString(out, field, va_arg(*args, const char*));
            else
                FormatWideString(out, field, va_arg(*args, const WCHAR*));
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
            FormatFloat(out, field, conversion, va_arg(*args, double));
            break;
        // Takes no argument and ignores any flags or width.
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

// The limit counts the terminator and must be at least 1, or `limit - 1` would wrap; both callers
// check that first. The buffer is terminated in every case. A null format gives an empty string
// and is reported as a cut.
int FormatInto(WCHAR* buffer, std::size_t limit, const WCHAR* format, va_list* args, bool& cut) {
    Output out{buffer, limit - 1};
    if (format) Format(out, format, args);
    buffer[out.length] = 0;
    cut = out.cut || !format;
    return static_cast<int>(out.length);
}

}  // namespace

// Returns the number of characters stored, without the terminator, and does not tell the caller
// that text was cut.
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

// Returns -1 when the text did not fit, but the buffer then still holds the terminated beginning.
// With count 4, "abc" returns 3; "abcd" returns -1 and leaves "abc".
int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
    if (!buffer || count == 0) return -1;
    va_list args;
    va_start(args, format);
    bool cut = false;
    int n = skv::text::FormatInto(buffer, count, format, &args, cut);
    va_end(args);
    return cut ? -1 : n;
}
