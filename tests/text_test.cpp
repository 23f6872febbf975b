/*
 * Checks the platform's wide formatting and string calls and the conversion between UTF-8 and
 * UTF-16. Many of the formatting tests give the same format and arguments to swprintf and to the C
 * library's snprintf and compare the two, so their tables hold inputs and no expected text. Where
 * the platform differs from C, as with wide %s, unknown conversions or text that is cut, the
 * expected result is written out. The other tests pin down buffer bounds, the absence of
 * allocation, ordinal comparison and the treatment of ill-formed text.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "allocation_counter.h"
#include "platform.h"
#include "text/utf.h"

namespace {

// Turns each byte into one unit, which is right for ASCII only: a byte above 0x7F is not decoded,
// and where char is signed 0xC3 would become 0xFFC3.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// What the C library's narrow snprintf writes, widened.
template <class... A>
std::u16string C(const char* format, A... args) {
    char out[2048];
    // The buffer must hold the longest case, %.1200f of DBL_MAX: 309 digits, a point and 1200
    // decimals, 1510 characters. A longer result would be cut here without a failure, because
    // snprintf returns the full length and that is not negative.
    int n = std::snprintf(out, sizeof out, format, args...);
    EXPECT_GE(n, 0);
    return Widen(out);
}

// What swprintf writes; its result must be the length it wrote.
template <class... A>
std::u16string Ours(const std::u16string& format, A... args) {
    WCHAR out[2048];
    int n = swprintf(out, 2048, format.c_str(), args...);
    // Reads up to the first terminator, so a returned -1, or a count that differs from the text
    // really written, fails the comparison below.
    std::u16string text(out);
    EXPECT_EQ(n, static_cast<int>(text.size())) << "for " << skv::text::ToUtf8(format);
    return text;
}

// A wide argument for swprintf with the same text as the narrow one given to snprintf.
struct Both {
    // Borrowed, so the text must outlive this object. The wide copy is owned and its c_str() lasts
    // only as long as the object, which is why callers keep a named Both across the call.
    const char* narrow;
    std::u16string wide;
    explicit Both(const char* text) : narrow(text), wide(Widen(text)) {}
};

// Several entries combine flags of which one overrules another: a precision turns off zero
// padding, so %08.3d of 5 is five spaces and 005, and a minus sign does the same in %-08d. A
// trailing bar makes padding on the right visible.
const char* const kIntFormats[] = {"%d",  "%i",   "%u",   "%x",    "%X",     "%2x",   "%5d",  "%-5d|", "%05d",
                                   "%+d", "% d",  "%+5d", "%-+6d|", "%#x",   "%#X",   "%#6x", "%#06x", "%.3d",
                                   "%8.3d", "%08.3d", "%.0d", "%.0x", "%-08d|", "% 05d", "%o",  "%#o",  "%+.0d"};
// Zero is here for its special cases: %.0d prints no digits for it and %#x no prefix. INT_MIN is
// here because its magnitude, 2147483648, does not fit in an int, so a formatter cannot simply
// negate it.
const int kIntValues[] = {0, 1, -1, 5, 0x05, 0xab, 99, 100, -42, 4096, INT_MAX, INT_MIN};

TEST(Format, IntegersReadAsTheCLibraryWritesThem) {
    for (const char* format : kIntFormats)
        for (int value : kIntValues) {
            SCOPED_TRACE(std::string(format) + " of " + std::to_string(value));
            EXPECT_EQ(Ours(Widen(format), value), C(format, value));
        }
}

TEST(Format, SixteenBitConversionsTruncateTheArgument) {
    // %hd shows the argument as signed 16 bits, %hx/%hX/%hu as unsigned 16 bits, whatever was passed.
    const char* const formats[] = {"%hd", "%02hd", "%04hd", "%hu", "%hx", "%hX", "%04hX", "%04hx", "%+hd", "%6hd"};
    // 65536 + 5 keeps only its low 16 bits and reads 5, 32768 reads -32768 under %hd, and 0x12345
    // is cut to 0x2345, which is 9029.
    const int values[] = {0, 7, 9, 99, 100, 255, 2024, 32767, 32768, 65535, 65536 + 5, -1, -32768, 0xABCD, 0x12345};
    for (const char* format : formats)
        for (int value : values) {
            SCOPED_TRACE(std::string(format) + " of " + std::to_string(value));
            EXPECT_EQ(Ours(Widen(format), value), C(format, value));
        }
}

TEST(Format, LongIsThirtyTwoBitsAndLongLongSixtyFour) {
    const LONG longs[] = {0, -1, 123456, INT_MIN, INT_MAX};
    for (LONG v : longs) {
        // The C side uses %d, %u and %x because the host's long may have 64 bits. There %lu of -1
        // would read 18446744073709551615, while the platform's must read 4294967295.
        EXPECT_EQ(Ours(u"%ld|%lu|%lx", v, v, v), C("%d|%u|%x", v, v, v));
    }
    const long long wides[] = {0, -1, LLONG_MIN, LLONG_MAX, 0x123456789abcLL};
    for (long long v : wides) {
        // %I64d is the platform's own spelling and is compared with %lld. LLONG_MIN has 19 digits
        // and a sign, so it fills the width of 20 exactly and gets no zeros.
        EXPECT_EQ(Ours(u"%lld|%llu|%llX|%I64d|%020lld", v, v, v, v, v), C("%lld|%llu|%llX|%lld|%020lld", v, v, v, v, v));
    }
    // Only the low byte of 0x1ff counts, so the pair reads -1 and 255.
    EXPECT_EQ(Ours(u"%hhd %hhu", 0x1ff, 0x1ff), C("%hhd %hhu", 0x1ff, 0x1ff));
}

TEST(Format, FloatingPointReadsAsTheCLibraryWritesIt) {
    const char* const formats[] = {"%f",     "%.0f",   "%.1f",   "%+3.2f", "%+1.4f", "%3.1f", "%10.3f", "%-10.2f|",
                                   "%010.2f", "%+010.2f", "% f",   "%#.0f",  "%.10f",  "%e",    "%.3e",   "%E",
                                   "%g",     "%G",     "%#g",    "%.3g",   "%012.4e", "%a",    "%.2a",   "%015a",
                                   "%F",     "%.20f",  "%-+12.3f|", "%.300f"};
    // Picked for rounding and signs as well as size. At two decimals 0.125 is an exact tie, while
    // 2.675 is stored slightly below its written value and so rounds down to 2.67. The tiny
    // negative value rounds to zero but keeps its minus sign, and infinities and NaN must not be
    // padded with zeros.
    const double values[] = {0.0,
                             -0.0,
                             1.5,
                             -3.5,
                             0.005,
                             0.125,
                             2.675,
                             -0.0000001,
                             123456789.125,
                             1e300,
                             -1e-300,
                             DBL_MAX,
                             DBL_MIN / 4,  // subnormal
                             static_cast<double>(0.1f),
                             static_cast<double>(FLT_MAX),
                             static_cast<double>(-FLT_MAX),
                             INFINITY,
                             -INFINITY,
                             NAN,
                             -NAN};
    for (const char* format : formats)
        for (double value : values) {
            // The trace shows the value with six decimals, so -1e-300 appears as -0.000000 in a
            // failure message.
            SCOPED_TRACE(std::string(format) + " of " + std::to_string(value));
            EXPECT_EQ(Ours(Widen(format), value), C(format, value));
        }
}

TEST(Format, PrecisionBeyondTheDigitBufferStillMatches) {
    // 4.9e-324 is the smallest subnormal, and its exact expansion ends at the 1074th decimal. A
    // precision of 1200 therefore covers every real digit and then needs zeros after them.
    const double values[] = {1.0 / 3, DBL_MAX, 4.9e-324};
    for (double value : values) {
        EXPECT_EQ(Ours(u"%.1200f", value), C("%.1200f", value));
        EXPECT_EQ(Ours(u"%.1150e", value), C("%.1150e", value));
        // With # the trailing zeros up to the precision stay. The line after it uses plain %g,
        // which must drop them.
        EXPECT_EQ(Ours(u"%#.1150g", value), C("%#.1150g", value));
        EXPECT_EQ(Ours(u"%.1150g", value), C("%.1150g", value));
    }
}

TEST(Format, StringsWideByDefaultAndNarrowWithH) {
    // Width is a minimum and precision a maximum, so %5.1s of abc is four spaces and an a, and
    // %.0s prints nothing.
    const char* const formats[] = {"%s", "%3s", "%16s", "%-5s|", "%.2s", "%5.1s", "%-16.3s|", "%.0s"};
    const char* const texts[] = {"", "a", "ab", "abc", "abcdef", "Auto Holdover", "Manual Holdover", "?  -1"};
    for (const char* format : formats)
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(format) + " of \"" + text + "\"");
            Both arg(text);
            std::string_view f = format;
            // Inserts h before the s, so %-5s| becomes %-5hs|. The search for the first s is
            // enough because each format holds just one.
            std::u16string narrowFormat = Widen(f.substr(0, f.find('s'))) + u"h" + Widen(f.substr(f.find('s')));
            EXPECT_EQ(Ours(Widen(format), arg.wide.c_str()), C(format, arg.narrow));
            EXPECT_EQ(Ours(narrowFormat, arg.narrow), C(format, arg.narrow));
        }
}

TEST(Format, CharactersStarsAndPercent) {
    EXPECT_EQ(Ours(u"%c|%3c|%-3c|", u'A', u'b', u'c'), C("%c|%3c|%-3c|", 'A', 'b', 'c'));
    // A negative width taken from a star means left alignment: -4 with 7 prints the 7 and then
    // three spaces.
    EXPECT_EQ(Ours(u"%*d|%-*d|%*d|", 5, 42, 4, 7, -4, 7), C("%*d|%-*d|%*d|", 5, 42, 4, 7, -4, 7));
    // A negative precision taken from a star counts as none given, so the second number has the
    // default six decimals, 3.141590.
    EXPECT_EQ(Ours(u"%.*f|%.*f|%*.*f", 2, 3.14159, -1, 3.14159, 9, 3, 2.5), C("%.*f|%.*f|%*.*f", 2, 3.14159, -1, 3.14159, 9, 3, 2.5));
    Both abc("abcdef");
    EXPECT_EQ(Ours(u"%.*s|%*s", 3, abc.wide.c_str(), 8, abc.wide.c_str()), C("%.*s|%*s", 3, abc.narrow, 8, abc.narrow));
    EXPECT_EQ(Ours(u"100%% %d%%", 5), u"100% 5%");
}

TEST(Format, ThePlatformsOwnMeanings) {
    // %c and %s carry UTF-16, %hs UTF-8 (counted in the units it becomes).
    EXPECT_EQ(Ours(u"%c%s", char16_t(0x00E9), u"\u00FC\U0001F600"), u"\u00E9\u00FC\U0001F600");
    // The two bytes of U+00E9 become one unit, so a width of 3 adds two spaces, and a precision of
    // 1 keeps the whole character instead of half of its bytes.
    EXPECT_EQ(Ours(u"%hs|%3hs|%.1hs|", "\xC3\xA9t\xC3\xA9", "\xC3\xA9", "\xC3\xA9z"), u"\u00E9t\u00E9|  \u00E9|\u00E9|");
    EXPECT_EQ(Ours(u"%hs", "bad \xFF byte"), u"bad \uFFFD byte");
    // In a wide format %S is the opposite of %s and takes a narrow string, as %hc takes a narrow
    // character. The l and w prefixes ask for wide ones. The arguments pass unchecked, so their
    // types have to follow the format exactly.
    EXPECT_EQ(Ours(u"%ls|%ws|%S|%hc|%lc", u"w", u"w", "n", 'n', u'w'), u"w|w|n|n|w");
    EXPECT_EQ(Ours(u"[%s|%hs]", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr)),
              u"[(null)|(null)]");
    // Unknown conversions, and %n which would write through its argument, show as written and
    // take no argument.
    EXPECT_EQ(Ours(u"%y %n %d", 5), u"%y %n 5");
    EXPECT_EQ(Ours(u"ends in %"), u"ends in %");
}

TEST(Format, TheSystemsLines) {
    // Expected text is spelled out because these formats mix wide strings with numbers, which the
    // narrow C library cannot take as they stand. The width of 3 is only a minimum, so the five
    // characters of "?  12" pass through whole, and the minus sign of -0.0f must survive as -0.00.
    struct Case {
        std::u16string got;
        std::u16string want;
    } cases[] = {
        {Ours(u"ProcessPacket: Ignoring packet 0x8f-%2x (length %d)\n", 0x05, 3),
         u"ProcessPacket: Ignoring packet 0x8f- 5 (length 3)\n"},
        {Ours(u"ProcessPacket: Ignoring packet 0x%2x (length %d)\n", 0xab, 256),
         u"ProcessPacket: Ignoring packet 0xab (length 256)\n"},
        {Ours(u"?%4d", -1), u"?  -1"},
        {Ours(u"?%4d", 255), u"? 255"},
        {Ours(u"%02hd %3s %04hd %3s", BYTE{21}, u"Dec", WORD{2024}, u"UTC"), u"21 Dec 2024 UTC"},
        {Ours(u"%02hd %3s %04hd %3s", BYTE{0}, u"?  12", WORD{980}, u"GPS"), u"00 ?  12 0980 GPS"},
        {Ours(u"%02hd", BYTE{100}), u"100"},
        {Ours(u"%16s (%d s)", u"Auto Holdover", DWORD{125}), u"   Auto Holdover (125 s)"},
        {Ours(u"%+3.2f ns", static_cast<double>(0.0f)), u"+0.00 ns"},
        {Ours(u"%+3.2f ns", static_cast<double>(-0.0f)), u"-0.00 ns"},
        {Ours(u"%+1.4f v", static_cast<double>(1.5f)), u"+1.5000 v"},
        {Ours(u"%3.1f C", static_cast<double>(-3.5f)), u"-3.5 C"},
        {Ours(u"%04hX", WORD{0x0012}), u"0012"},
        {Ours(u"%04hX", WORD{0xabcd}), u"ABCD"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, SwprintfStopsAtCountAndAlwaysTerminates) {
    struct Case {
        std::size_t count;
        const char16_t* want;
        int result;
    } cases[] = {
        {1, u"", -1},
        {2, u"h", -1},
        {5, u"hell", -1},
        {6, u"hello", 5},  // exactly fits
        {7, u"hello", 5},
    };
    // count includes the terminator, so hello needs 6. With 5, four characters and the terminator
    // are written and the result is -1, where snprintf would return the full length, 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        WCHAR out[16];
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(swprintf(out, c.count, u"%s", u"hello"), c.result);
        EXPECT_EQ(std::u16string(out), c.want);
        for (std::size_t i = c.count; i < 16; ++i) EXPECT_EQ(out[i], u'#') << "written past count at " << i;
    }
    WCHAR untouched[2] = {u'#', u'#'};
    // With a count of zero there is no room even for the terminator, so the array must stay as it
    // was.
    EXPECT_EQ(swprintf(untouched, 0, u"x"), -1);
    EXPECT_EQ(untouched[0], u'#');
    // Cut inside padding, a number and a float alike.
    WCHAR out[4];
    // Three units and the terminator fit, so of nine spaces and the digit only three spaces
    // remain.
    EXPECT_EQ(swprintf(out, 4, u"%10d", 1), -1);
    EXPECT_EQ(std::u16string(out), u"   ");
    EXPECT_EQ(swprintf(out, 4, u"%d", 123456), -1);
    EXPECT_EQ(std::u16string(out), u"123");
    EXPECT_EQ(swprintf(out, 4, u"%f", 1.5), -1);
    EXPECT_EQ(std::u16string(out), u"1.5");
}

TEST(Format, WsprintfIsBoundedByTheArrayItSees) {
    // The guard follows the text directly, both being arrays of the same type, so a write past the
    // sixth unit changes a mark instead of going unseen.
    struct Guarded {
        WCHAR text[6];
        WCHAR guard[4];
    } g;
    std::fill(std::begin(g.guard), std::end(g.guard), u'#');
    // The full text, abcdef-12, has nine characters. Five and the terminator fit, and the result
    // is the number kept, not -1 as swprintf gives for cut text.
    EXPECT_EQ(wsprintfW(g.text, u"%s-%d", u"abcdef", 12), 5);
    EXPECT_EQ(std::u16string(g.text), u"abcde");
    for (WCHAR c : g.guard) EXPECT_EQ(c, u'#');

    EXPECT_EQ(wsprintfW(g.text, u"%d", 42), 2);
    EXPECT_EQ(std::u16string(g.text), u"42");
}

TEST(Format, WsprintfStopsAt1024ThroughAPointerOrALargerArray) {
    std::u16string longText(1500, u'x');
    static WCHAR big[1100];
    std::fill(std::begin(big), std::end(big), u'#');
    // A pointer carries no array size, so only the fixed limit of 1024 units applies, terminator
    // included: 1023 characters, the terminator at index 1023 and the mark at index 1024
    // untouched.
    WCHAR* pointer = big;
    EXPECT_EQ(wsprintfW(pointer, u"%s", longText.c_str()), 1023);
    EXPECT_EQ(big[1023], 0);
    EXPECT_EQ(big[1024], u'#');
    EXPECT_EQ(std::u16string(big), longText.substr(0, 1023));

    std::fill(std::begin(big), std::end(big), u'#');
    // Here the size is visible, but 1100 is above the fixed limit, so the smaller bound of 1024
    // must still win.
    EXPECT_EQ(wsprintfW(big, u"%s", longText.c_str()), 1023);
    EXPECT_EQ(big[1023], 0);
    EXPECT_EQ(big[1024], u'#');
}

TEST(Format, AllocatesNothing) {
    // The diagnostic log formats on the per-packet path.
    WCHAR line[128];
    // Made right before the calls it measures. They write into the stack array, since the string
    // that Ours returns could allocate by itself and spoil the count.
    AllocationCounter counter;
    wsprintfW(line, u"ProcessPacket: Ignoring packet 0x8f-%2x (length %d)\n", 0x05, 3);
    wsprintfW(line, u"%02hd %3s %04hd %3s %hs", 21, u"Dec", 2024, u"UTC", "\xC3\xA9");
    // The output is far longer than 128 units, here and in the next call, so neither digits nor
    // padding may be gathered in a heap buffer before they are cut.
    swprintf(line, 128, u"%+3.2f ns %+1.4f v %.300e", -12.5, 1.5, 1e300);
    swprintf(line, 128, u"%50000d", 1);
    EXPECT_EQ(counter.Count(), 0);
}

TEST(Strings, CompareOrdinally) {
    struct Case {
        const WCHAR* a;
        const WCHAR* b;
        int sign;
    } cases[] = {
        {u"", u"", 0},
        {u"COM1:", u"COM1:", 0},
        {u"COM1", u"COM1:", -1},
        {u"a", u"B", 1},  // by code unit, not by letter
        {u"A", u"a", -1},
        {u"\uFF21", u"\U0001F600", 1},  // a surrogate unit sorts below U+FF21
        {nullptr, u"", 0},
        {nullptr, u"x", -1},
    };
    // Only the sign of a comparison is relied on, not its size. Each pair is also compared the
    // other way round, which must give the opposite sign.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(lstrcmpW(c.a, c.b)), c.sign);
        EXPECT_EQ(sign(lstrcmpW(c.b, c.a)), -c.sign);
    }
}

TEST(Strings, LengthAndBoundedCopy) {
    EXPECT_EQ(lstrlenW(u"No contact"), 10);
    EXPECT_EQ(lstrlenW(u""), 0);
    EXPECT_EQ(lstrlenW(nullptr), 0);

    WCHAR out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    // The count of 5 includes the terminator, so Reco fills indexes 0 to 3, the terminator goes to
    // 4, and index 5 keeps its mark.
    EXPECT_EQ(lstrcpynW(out, u"Recovery", 5), out);
    EXPECT_EQ(std::u16string(out), u"Reco");
    EXPECT_EQ(out[5], u'#');
    lstrcpynW(out, u"ok", 8);
    EXPECT_EQ(std::u16string(out), u"ok");
    // A count of 1 leaves room for the terminator alone.
    lstrcpynW(out, u"zzz", 1);
    EXPECT_EQ(out[0], 0);
}

TEST(Utf, RoundTrips) {
    // Between them the texts need one, two, three and four bytes per character. U+FFFD and the
    // noncharacter U+FFFF are valid input and must come back unchanged.
    const std::u16string texts[] = {u"", u"No contact", u"\u00B0C \u00E9", u"\u20AC \uFFFD \uFFFF",
                                    u"\U0001F600 \U0010FFFF"};
    for (const auto& text : texts) EXPECT_EQ(skv::text::FromUtf8(skv::text::ToUtf8(text)), text);
    // The bytes are pinned as well, since a round trip would also succeed if both directions
    // shared the same mistake.
    EXPECT_EQ(skv::text::ToUtf8(u"\u00E9\u20AC\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf, IllFormedInputBecomesReplacementCharacters) {
    // A cut but valid start of a sequence becomes one U+FFFD, and a byte that cannot continue it
    // is looked at afresh. So E2 82 gives one, while in E0 80 80 the 80 may not follow E0 and each
    // of the three bytes gives its own. The literal before A is split because a hex escape would
    // otherwise take the A as another digit.
    struct Case {
        std::string utf8;
        std::u16string want;
    } cases[] = {
        {"\x80", u"\uFFFD"},
        {"a\xFFz", u"a\uFFFDz"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                  // overlong '/'
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},        // overlong NUL
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                        // cut short at the end
        {"\xE2\x82" "A", u"\uFFFD" "A"},                // cut short by an ordinary byte
        {"\xF0\x9F\x98 ", u"\uFFFD "},
    };
    for (const Case& c : cases) EXPECT_EQ(skv::text::FromUtf8(c.utf8), c.want) << "for " << testing::PrintToString(c.utf8);

    const std::string replacement = "\xEF\xBF\xBD";
    // A surrogate is replaced unless a high one is directly followed by a low one. Two high ones,
    // or a pair in the wrong order, therefore give two replacements, and an ordinary character
    // after a lone one is kept.
    struct Lone {
        std::u16string utf16;
        std::string want;
    } lone[] = {
        {std::u16string{char16_t(0xD800)}, replacement},
        {std::u16string{char16_t(0xDC00), u'a'}, replacement + "a"},
        {std::u16string{char16_t(0xD800), char16_t(0xD800)}, replacement + replacement},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, replacement + replacement},
    };
    for (const Lone& c : lone) EXPECT_EQ(skv::text::ToUtf8(c.utf16), c.want);
}

}  // namespace
