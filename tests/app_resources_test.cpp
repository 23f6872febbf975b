// The program's resources as compiled and embedded: every field that the About box, the
// accelerator table, the strings and the icon rely on.
#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/resource.h"
#include "host/host.h"
#include "platform.h"

// Weak symbols let the tests link without the embedded resources; the addresses are then null,
// which ReadImage and SetUp check. The end symbol serves only for its address, from which the size
// is taken.
extern "C" const unsigned char skv_embedded_resources[] __attribute__((weak));
extern "C" const unsigned char skv_embedded_resources_end[] __attribute__((weak));

namespace {

// One entry of the .res image, read straight from its bytes.
struct Entry {
    int type = -1;
    int name = -1;  // ordinals only; a named entry keeps -1
    int language = -1;
    std::vector<unsigned char> data;
};

// Reads little pieces of a byte image at given offsets. Reads past the end throw, which fails the
// running test instead of touching memory beyond the data. The values are copied out with memcpy
// because offsets need not be aligned.
class Bytes {
public:
    Bytes(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
    std::size_t size() const { return n_; }
    unsigned Word(std::size_t at) const {
        WORD v;
        std::memcpy(&v, Checked(at, 2), 2);
        return v;
    }
    unsigned long Dword(std::size_t at) const {
        DWORD v;
        std::memcpy(&v, Checked(at, 4), 4);
        return v;
    }
    short Short(std::size_t at) const { return static_cast<short>(Word(at)); }
    // A zero-terminated UTF-16 string at `at`; `at` moves past its terminator.
    std::u16string Text(std::size_t& at) const {
        std::u16string s;
        // The loop ends at a zero unit; if there is none before the end of the data, Word throws.
        while (WCHAR c = static_cast<WCHAR>(Word(at))) {
            s += c;
            at += 2;
        }
        at += 2;
        return s;
    }

private:
    const unsigned char* Checked(std::size_t at, std::size_t width) const {
        if (at + width > n_) throw std::out_of_range("read past the end");
        return p_ + at;
    }
    const unsigned char* p_;
    std::size_t n_;
};

// Walks the image entry by entry: data size, header size, type, name, padding to four bytes, a
// fixed block holding the language, then the data. Without embedded resources it returns an empty
// list.
std::vector<Entry> ReadImage() {
    std::vector<Entry> entries;
    if (!skv_embedded_resources || !skv_embedded_resources_end) return entries;
    Bytes b(skv_embedded_resources, static_cast<std::size_t>(skv_embedded_resources_end - skv_embedded_resources));
    std::size_t at = 0;
    // 32 bytes is the smallest possible header: two sizes (8), type and name as ordinals (4 each)
    // and the fixed block (16).
    while (at + 32 <= b.size()) {
        std::size_t dataSize = b.Dword(at), headerSize = b.Dword(at + 4);
        std::size_t field = at + 8;
        auto id = [&]() -> int {
            // The word 0xFFFF announces an ordinal in the next word; anything else begins a
            // string, which Text steps over. Either way `field` moves on, so the type has to be
            // read before the name.
            if (b.Word(field) == 0xFFFF) {
                int v = static_cast<int>(b.Word(field + 2));
                field += 4;
                return v;
            }
            b.Text(field);
            return -1;
        };
        Entry e;
        e.type = id();
        e.name = id();
        // The fixed block starts on a multiple of four, which matters after a string name: 26 goes
        // up to 28. The language lies six bytes into it, after the data version and the memory
        // flags.
        field = (field + 3) & ~std::size_t{3};
        e.language = static_cast<int>(b.Word(field + 6));
        const unsigned char* data = skv_embedded_resources + at + headerSize;
        e.data.assign(data, data + dataSize);
        // Drops the empty entry of type 0 that marks the start of a 32-bit .res file, so that the
        // counts in the tests hold real resources only.
        if (dataSize || e.type) entries.push_back(std::move(e));
        // Entries start on multiples of four: a 32-byte header with 5 bytes of data at offset 0
        // puts the next one at 40.
        at = (at + headerSize + dataSize + 3) & ~std::size_t{3};
    }
    return entries;
}

// The pointer leads into `entries`, so it holds only while that vector is unchanged. The language
// is not compared, and the first match wins.
const Entry* Find(const std::vector<Entry>& entries, int type, int name) {
    for (const Entry& e : entries)
        if (e.type == type && e.name == name) return &e;
    return nullptr;
}

// The platform's predefined resource type numbers.
constexpr int kIcon = 3, kDialog = 5, kString = 6, kAccelerator = 9, kGroupIcon = 14;

class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test's body from running, so the tests need no check of
        // their own for missing resources.
        if (!skv_embedded_resources) GTEST_SKIP() << "built without the program's resources";
        entries = ReadImage();
    }
    std::vector<Entry> entries;
};

}  // namespace

TEST_F(Resources, AllInUsEnglishAndNothingElse) {
    std::multimap<int, int> kinds;
    for (const Entry& e : entries) {
        EXPECT_EQ(e.language, 0x0409) << "type " << e.type << " name " << e.name;
        kinds.emplace(e.type, e.name);
    }
    // One group icon with its two images, the dialog, the accelerators and the string bundle
    // holding strings 0 to 15. No menu, no menu bar.
    EXPECT_EQ(kinds.count(kGroupIcon), 1u);
    EXPECT_EQ(kinds.count(kIcon), 2u);
    EXPECT_EQ(kinds.count(kDialog), 1u);
    EXPECT_EQ(kinds.count(kAccelerator), 1u);
    EXPECT_EQ(kinds.count(kString), 1u);
    // Type 4 is a menu.
    EXPECT_EQ(kinds.count(4), 0u);
    // One group, two images, one dialog, one accelerator table and one string bundle make six, so
    // a resource of another kind would show up here.
    EXPECT_EQ(entries.size(), 6u);
}

TEST_F(Resources, AboutDialogTemplate) {
    const Entry* e = Find(entries, kDialog, IDD_ABOUT);
    ASSERT_NE(e, nullptr);
    Bytes b(e->data.data(), e->data.size());
    EXPECT_EQ(b.Dword(0), 0x80C00040u);  // WS_POPUP | WS_CAPTION | DS_SETFONT
    EXPECT_EQ(b.Dword(4), 0x80000000u);  // WS_EX_CAPTIONOKBTN
    // The number of controls, which has to agree with the table further down.
    EXPECT_EQ(b.Word(8), 3u);
    EXPECT_EQ(b.Short(10), 0);
    EXPECT_EQ(b.Short(12), 0);
    EXPECT_EQ(b.Short(14), 140);
    EXPECT_EQ(b.Short(16), 65);
    // The fixed part of the template takes 18 bytes: two double words, the count and four
    // coordinates. The menu, class, title and font that follow vary in length, so `at` walks along
    // them.
    std::size_t at = 18;
    EXPECT_EQ(b.Word(at), 0u) << "no menu";
    at += 2;
    EXPECT_EQ(b.Word(at), 0u) << "the default dialog class";
    at += 2;
    EXPECT_EQ(b.Text(at), u"About");
    // The point size; it and the typeface after it are present because the style has DS_SETFONT.
    EXPECT_EQ(b.Word(at), 8u);
    at += 2;
    EXPECT_EQ(b.Text(at), u"System");

    struct Control {
        unsigned long style;
        short x, y, cx, cy;
        int iconOrdinal;  // -1: a text
        std::u16string text;
    };
    // In the order the template stores them. The styles are visible children: an icon, then two
    // texts that each start a group, the first of them also taking '&' literally.
    const Control controls[] = {
        {0x50000003, 11, 17, 20, 20, IDI_APP, u""},
        {0x50020080, 40, 10, 70, 8, -1, u"Skelvorin v1.1"},
        {0x50020000, 40, 25, 93, 33, -1,
         u"Copyright 2026\nThe Skelvorin project\nhttps://skelvorin.example"},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.style);
        // Each control starts on a multiple of four, though the strings before it may end in
        // between.
        at = (at + 3) & ~std::size_t{3};
        EXPECT_EQ(b.Dword(at), c.style);
        EXPECT_EQ(b.Dword(at + 4), 0u);
        EXPECT_EQ(b.Short(at + 8), c.x);
        EXPECT_EQ(b.Short(at + 10), c.y);
        EXPECT_EQ(b.Short(at + 12), c.cx);
        EXPECT_EQ(b.Short(at + 14), c.cy);
        EXPECT_EQ(b.Word(at + 16), 0xFFFFu);  // IDC_STATIC
        // Past the control's fixed part: two double words, four coordinates and the id.
        at += 18;
        EXPECT_EQ(b.Word(at), 0xFFFFu);
        EXPECT_EQ(b.Word(at + 2), 0x0082u);  // STATIC, by ordinal
        at += 4;
        // The title is either 0xFFFF and an ordinal, four bytes in all, or a zero-terminated
        // string that Text steps over.
        if (c.iconOrdinal >= 0) {
            EXPECT_EQ(b.Word(at), 0xFFFFu) << "the icon named by number";
            EXPECT_EQ(b.Word(at + 2), static_cast<unsigned>(c.iconOrdinal));
            at += 4;
        } else {
            EXPECT_EQ(b.Text(at), c.text);
        }
        EXPECT_EQ(b.Word(at), 0u) << "no creation data";
        at += 2;
    }
    // The notice keeps to three lines, each with some text.
    const std::u16string& notice = controls[2].text;
    EXPECT_EQ(std::count(notice.begin(), notice.end(), u'\n'), 2);
    EXPECT_EQ(notice.find(u"\n\n"), std::u16string::npos);
}

TEST_F(Resources, AcceleratorsCtrlAAndCtrlQ) {
    const Entry* e = Find(entries, kAccelerator, IDR_ACCEL);
    ASSERT_NE(e, nullptr);
    // Two entries of eight bytes: flags, key, command and two bytes of padding.
    ASSERT_EQ(e->data.size(), 16u);
    Bytes b(e->data.data(), e->data.size());
    struct Accel {
        unsigned flags, key, command;
    };
    // 0x0B joins a virtual key (1), no menu highlight (2) and Ctrl (8); 0x80 marks the last entry
    // of the table. The keys are the codes of A and Q.
    const Accel expected[] = {{0x0B, 0x41, IDM_ABOUT}, {0x0B | 0x80, 0x51, IDOK}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b.Word(i * 8), expected[i].flags) << i;
        EXPECT_EQ(b.Word(i * 8 + 2), expected[i].key) << i;
        EXPECT_EQ(b.Word(i * 8 + 4), expected[i].command) << i;
    }
    // The platform reads the same table.
    EXPECT_NE(LoadAcceleratorsW(NULL, MAKEINTRESOURCEW(IDR_ACCEL)), nullptr);
}

TEST_F(Resources, StringsOneAndThree) {
    WCHAR title[100], className[100], missing[100];
    // LoadStringW returns the length without the terminator, and the title has nine letters.
    EXPECT_EQ(LoadStringW(NULL, IDS_TITLE, title, 100), 9);
    EXPECT_EQ(std::u16string(title), u"Skelvorin");
    int length = LoadStringW(NULL, IDS_CLASS_NAME, className, 100);
    EXPECT_GT(length, 0);
    EXPECT_LT(length, 100);
    EXPECT_NE(std::u16string(className), u"Skelvorin") << "the class name is its own";
    // No string has number 2, and the load reports that as a length of zero.
    EXPECT_EQ(LoadStringW(NULL, 2, missing, 100), 0);
}

TEST_F(Resources, IconGroupWithTwoSixteenColourImages) {
    const Entry* group = Find(entries, kGroupIcon, IDI_APP);
    ASSERT_NE(group, nullptr);
    Bytes g(group->data.data(), group->data.size());
    // The directory starts with a reserved zero, the type (1 for icons) and the count.
    EXPECT_EQ(g.Word(0), 0u);
    EXPECT_EQ(g.Word(2), 1u);
    ASSERT_EQ(g.Word(4), 2u);
    std::map<int, int> sizes;  // width -> icon ordinal
    for (int i = 0; i < 2; ++i) {
        // Entries of 14 bytes follow the six-byte header: width, height, colours and a reserved
        // byte, then planes at 4, bits at 6, size in bytes at 8 and the image's ordinal at 12.
        std::size_t at = 6 + 14 * i;
        int width = group->data[at], height = group->data[at + 1];
        SCOPED_TRACE(width);
        EXPECT_EQ(width, height);
        EXPECT_EQ(group->data[at + 2], 16) << "colours";
        EXPECT_EQ(g.Word(at + 4), 1u) << "planes";
        EXPECT_EQ(g.Word(at + 6), 4u) << "bits per pixel";
        int ordinal = static_cast<int>(g.Word(at + 12));
        sizes[width] = ordinal;
        const Entry* image = Find(entries, kIcon, ordinal);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->data.size(), g.Dword(at + 8));
        Bytes b(image->data.data(), image->data.size());
        EXPECT_EQ(b.Dword(0), 40u);
        EXPECT_EQ(static_cast<int>(b.Dword(4)), width);
        // An icon's bitmap header gives the height of both parts stacked, so a 32-pixel icon says
        // 64.
        EXPECT_EQ(static_cast<int>(b.Dword(8)), 2 * height) << "colour image and mask";
        EXPECT_EQ(b.Word(12), 1u);
        EXPECT_EQ(b.Word(14), 4u);
        // Header, 16 palette entries, 4-bit rows and 1-bit mask rows, each padded to 32 bits.
        std::size_t xorRow = ((width * 4 + 31) / 32) * 4, andRow = ((width + 31) / 32) * 4;
        // For 16 pixels a colour row takes 8 bytes and a mask row 4, which makes 40 + 64 + 16 * 12
        // = 296 bytes; for 32 pixels it is 40 + 64 + 32 * 20 = 744.
        EXPECT_EQ(image->data.size(), 40 + 16 * 4 + height * (xorRow + andRow));
    }
    // Together with the count of two, this leaves exactly one image of each size; two images of
    // the same width would fall onto one key and fail here.
    EXPECT_EQ(sizes.count(32), 1u);
    EXPECT_EQ(sizes.count(16), 1u);
    EXPECT_NE(LoadIconW(NULL, MAKEINTRESOURCEW(IDI_APP)), nullptr);
}

// The web page's icon: the group's directory with each image's place in the file instead of its
// ordinal, and the images as the resources hold them.
TEST_F(Resources, IconFileHoldsTheGroupsImagesWhole) {
    const Entry* group = Find(entries, kGroupIcon, IDI_APP);
    ASSERT_NE(group, nullptr);
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(skv::host::ProgramIconFile(file));
    Bytes f(file.data(), file.size());
    Bytes g(group->data.data(), group->data.size());
    ASSERT_EQ(f.Word(0), 0u);
    ASSERT_EQ(f.Word(2), 1u);
    ASSERT_EQ(f.Word(4), g.Word(4));
    // Where the first image must begin, and from then on where the next one must: with two images
    // the directory ends at 6 + 32 = 38.
    std::size_t end = 6 + 16 * f.Word(4);
    for (unsigned i = 0; i < f.Word(4); ++i) {
        SCOPED_TRACE(i);
        // An entry in the file has 16 bytes against 14 in the group, because a four-byte offset
        // takes the place of the two-byte ordinal. The first eight bytes are alike.
        const std::size_t at = 6 + 16 * i, from = 6 + 14 * i;
        EXPECT_TRUE(std::equal(file.begin() + at, file.begin() + at + 8, group->data.begin() + from)) << "size, colours, planes, bits";
        const Entry* image = Find(entries, kIcon, static_cast<int>(g.Word(from + 12)));
        ASSERT_NE(image, nullptr);
        const std::size_t size = f.Dword(at + 8), offset = f.Dword(at + 12);
        EXPECT_EQ(offset, end) << "the images one after the other, after the directory";
        ASSERT_EQ(size, image->data.size());
        // Checked before the comparison below, which would otherwise read beyond the file's bytes.
        ASSERT_LE(offset + size, file.size());
        EXPECT_TRUE(std::equal(image->data.begin(), image->data.end(), file.begin() + static_cast<long>(offset)));
        end = offset + size;
    }
    // Nothing may follow the last image.
    EXPECT_EQ(end, file.size());
}

TEST_F(Resources, IconShowsAWindowWithTitleBarBoxesAndClientArea) {
    const Entry* group = Find(entries, kGroupIcon, IDI_APP);
    ASSERT_NE(group, nullptr);
    for (int i = 0; i < 2; ++i) {
        std::size_t at = 6 + 14 * i;
        int size = group->data[at];
        SCOPED_TRACE(size);
        WORD ordinal;
        std::memcpy(&ordinal, &group->data[at + 12], 2);
        const Entry* image = Find(entries, kIcon, ordinal);
        ASSERT_NE(image, nullptr);
        // The bitmap header takes 40 bytes and the 16 palette entries of four bytes take 64; the
        // colour rows come next and the mask rows after them.
        const unsigned char* palette = image->data.data() + 40;
        const unsigned char* pixels = palette + 64;
        std::size_t row = ((size * 4 + 31) / 32) * 4;
        const unsigned char* mask = pixels + size * row;
        std::size_t maskRow = ((size + 31) / 32) * 4;
        // Rows are stored bottom-up; y counts from the top here.
        auto colour = [&](int x, int y) -> unsigned {
            // Two pixels share a byte, the left one in the high half. In the 16-pixel image, pixel
            // (5, 0) lies in byte 15 * 8 + 2, in the low half.
            unsigned char byte = pixels[(size - 1 - y) * row + x / 2];
            int index = x % 2 ? byte & 0x0F : byte >> 4;
            const unsigned char* q = palette + 4 * index;  // blue, green, red, 0
            return static_cast<unsigned>(q[2]) << 16 | q[1] << 8 | q[0];
        };
        // One bit a pixel, the leftmost in the highest bit; a set bit means transparent.
        auto transparent = [&](int x, int y) { return (mask[(size - 1 - y) * maskRow + x / 8] >> (7 - x % 8)) & 1; };
        std::map<unsigned, int> counts;
        int clear = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                if (transparent(x, y)) ++clear;
                else counts[colour(x, y)]++;
            }
        // The thresholds grow with the image: for 16 pixels there must be more than 85 white, 16
        // dark blue and 32 grey ones.
        EXPECT_GT(counts[0xFFFFFF], size * size / 3) << "white client area";
        EXPECT_GT(counts[0x000080], size) << "dark blue title bar";
        EXPECT_GT(counts[0x808080], size * 2) << "grey frame";
        EXPECT_GE(counts[0xC0C0C0], 3) << "three boxes";
        // The title bar lies above the client area, the boxes at its right end.
        int firstBlue = -1, firstWhite = -1, rightmostBox = -1, leftmostBlueInBoxRow = size;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                if (transparent(x, y)) continue;
                unsigned c = colour(x, y);
                if (c == 0x000080 && firstBlue < 0) firstBlue = y;
                if (c == 0xFFFFFF && firstWhite < 0) firstWhite = y;
                if (c == 0xC0C0C0) {
                    rightmostBox = std::max(rightmostBox, x);
                    // Looks along the whole row of a box pixel for the title bar's left end, to
                    // show that the boxes sit in the bar and not beside it.
                    for (int bx = 0; bx < size; ++bx)
                        if (!transparent(bx, y) && colour(bx, y) == 0x000080) leftmostBlueInBoxRow = std::min(leftmostBlueInBoxRow, bx);
                }
            }
        EXPECT_GE(firstBlue, 0);
        EXPECT_LT(firstBlue, firstWhite);
        // For 16 pixels the rightmost box pixel must lie beyond column 12, and the blue in such a
        // row must begin before column 8.
        EXPECT_GT(rightmostBox, size * 3 / 4);
        EXPECT_LT(leftmostBlueInBoxRow, size / 2);
    }
}
