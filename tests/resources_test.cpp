// The resource reader on the tests' own script (data/resources_test.rc), embedded in this
// executable by the build, and on small images made here to show damage.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/resources_test_ids.h"
#include "gdi_testing.h"
#include "platform.h"
#include "resources/dialog_template.h"
#include "resources/res_image.h"
#include "resources/embedded.h"

// Exercises the Win32-style resource functions from raw .res bytes up to pixels on a test screen.
// Input comes either from the embedded image, reached through the program's own module (a null
// instance), or from images assembled with the ResImage builder and passed to LoadModuleImage,
// which gives each a module handle of its own. Several tests patch bytes at fixed offsets, so they
// depend on the exact layout the builder writes. The icon tests also share the screen and a
// palette map, which their fixture sets up before each test body runs.
extern "C" const unsigned char skv_embedded_resources[];
extern "C" const unsigned char skv_embedded_resources_end[];

namespace {

using skv::resources::DialogTemplate;
using skv::resources::ParseDialogTemplate;
using skv::resources::TemplateName;

// The braces select the vector's iterator-range constructor, since a pointer cannot become a BYTE
// element. The copy runs from the first symbol up to, but not including, the second.
std::vector<BYTE> EmbeddedImage() { return {skv_embedded_resources, skv_embedded_resources_end}; }

// A .res image built entry by entry.
class ResImage {
public:
    // Each built image opens with an entry of type 0, name 0 and no data. It takes 32 bytes: 8 for
    // the two sizes, 8 for the two ordinals and 16 for the fixed tail. That is why the tests find
    // the first added entry at offset 32 and its data at 64.
    ResImage() { Add(0, 0, {}); }
    // A numbered type or name is the word 0xFFFF followed by the number, so the pair fills 8 bytes
    // and needs no padding.
    ResImage& Add(WORD type, WORD name, const std::vector<BYTE>& data) {
        std::vector<BYTE> header;
        Put16(header, 0xFFFF);
        Put16(header, type);
        Put16(header, 0xFFFF);
        Put16(header, name);
        return Entry(header, data);
    }
    // A text name is stored as UTF-16 words with a closing zero, in the case given. Ten letters
    // take 4 + 20 + 2 = 26 bytes with the type, which Entry pads to 28, making a header of 52
    // bytes.
    ResImage& AddNamed(WORD type, const std::u16string& name, const std::vector<BYTE>& data) {
        std::vector<BYTE> header;
        Put16(header, 0xFFFF);
        Put16(header, type);
        for (char16_t c : name) Put16(header, c);
        Put16(header, 0);
        return Entry(header, data);
    }
    const std::vector<BYTE>& Bytes() const { return bytes_; }

    // Low byte first, and bits above the sixteenth are dropped: 0x1030 becomes 30 10. Put32 relies
    // on this order when it writes the low word before the high one.
    static void Put16(std::vector<BYTE>& out, unsigned v) {
        out.push_back(static_cast<BYTE>(v));
        out.push_back(static_cast<BYTE>(v >> 8));
    }
    static void Put32(std::vector<BYTE>& out, DWORD v) {
        Put16(out, v & 0xFFFF);
        Put16(out, v >> 16);
    }

private:
    // Takes the names by value because it pads them in place. This must happen before the header
    // size is written, as that size counts the padding.
    ResImage& Entry(std::vector<BYTE> names, const std::vector<BYTE>& data) {
        while (names.size() % 4) names.push_back(0);
        std::vector<BYTE> e;
        // The data size is the unpadded length, while the zeros appended at the end only bring the
        // next entry to a 4-byte boundary. Padding can be measured within this entry alone because
        // each one starts on such a boundary.
        Put32(e, static_cast<DWORD>(data.size()));
        Put32(e, static_cast<DWORD>(8 + names.size() + 16));
        e.insert(e.end(), names.begin(), names.end());
        Put32(e, 0);       // data version
        Put16(e, 0x1030);  // memory flags
        Put16(e, 0x0409);  // language
        Put32(e, 0);       // version
        Put32(e, 0);       // characteristics
        e.insert(e.end(), data.begin(), data.end());
        while (e.size() % 4) e.push_back(0);
        bytes_.insert(bytes_.end(), e.begin(), e.end());
        return *this;
    }
    std::vector<BYTE> bytes_;
};

// Parses exactly `size` bytes held in an allocation of that size, so a read past the end is
// caught by the address sanitizer rather than landing in slack.
bool ParseExact(const std::vector<BYTE>& bytes, std::size_t size, std::vector<skv::resources::ResEntry>& out) {
    // For size 0 one byte is allocated and none is copied, but the parser is still told 0.
    auto copy = std::make_unique<BYTE[]>(size == 0 ? 1 : size);
    std::memcpy(copy.get(), bytes.data(), size);
    // The parsed entries point into the copy, which is freed on return. Callers may use types,
    // ordinals and sizes from `out`, but must not follow `data`.
    return skv::resources::ParseResImage(copy.get(), size, out);
}

std::u16string Load(HINSTANCE instance, UINT id) {
    WCHAR buffer[64];
    int n = LoadStringW(instance, id, buffer, 64);
    // The returned count leaves out the terminator, so it must equal the position of the first
    // zero. This catches both a wrong count and an unterminated buffer before the text is
    // compared.
    EXPECT_EQ(std::char_traits<char16_t>::length(buffer), static_cast<std::size_t>(n));
    return std::u16string(buffer, static_cast<std::size_t>(n));
}

std::vector<BYTE> ResourceData(HINSTANCE instance, LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(instance, name, type);
    // A missing resource comes back as an empty vector, so the caller's comparison fails instead
    // of a null pointer being read.
    if (!found) return {};
    const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(instance, found)));
    return {p, p + SizeofResource(instance, found)};
}

// ---- the .res image ----

TEST(ResImage, EmbeddedScriptSplitsIntoItsResources) {
    std::vector<skv::resources::ResEntry> entries;
    auto image = EmbeddedImage();
    ASSERT_TRUE(ParseExact(image, image.size(), entries));
    // A multiset, so that a resource reported twice makes the comparison fail instead of merging
    // with its twin.
    std::multiset<std::pair<WORD, WORD>> found;
    for (const auto& e : entries) {
        EXPECT_EQ(e.language, 0x0409);
        if (e.type.isOrdinal && e.name.isOrdinal) found.insert({e.type.ordinal, e.name.ordinal});
    }
    const std::multiset<std::pair<WORD, WORD>> expected = {
        {3, 1}, {3, 2},                            // the two icon images
        {14, IDI_TWO_SIZES},                       // their group
        {5, IDD_SAMPLE}, {5, IDD_PLAIN},           // dialogs
        {9, IDR_TEST_ACCEL},                       // accelerators
        {6, 1}, {6, 2}, {6, 3},                    // string blocks: ids 0-15, 16-31, 32-47
    };
    EXPECT_EQ(found, expected);
    // Nine numbered entries and one named by text make ten. The empty leading entry is not
    // counted, so the parser must leave it out.
    EXPECT_EQ(entries.size(), expected.size() + 1);  // and the data named by a string
}

TEST(ResImage, EveryTruncationThatCutsAnEntryIsRejected) {
    auto image = EmbeddedImage();
    std::vector<skv::resources::ResEntry> entries;
    // Parsed in place and not through ParseExact, because the offsets below come from subtracting
    // image.data() from each entry's data pointer.
    ASSERT_TRUE(skv::resources::ParseResImage(image.data(), image.size(), entries));
    // An image cut between entries is a smaller image, and valid, with or without the last
    // entry's padding.
    std::set<std::size_t> boundaries = {32};  // after the leading empty entry
    for (const auto& e : entries) {
        // Both the end of the data and that end rounded up to four are valid cuts. Data ending at
        // 70 allows 70 and 72, while 71 stops inside the padding and must be refused.
        const std::size_t end = static_cast<std::size_t>(e.data - image.data()) + e.size;
        boundaries.insert(end);
        boundaries.insert((end + 3) / 4 * 4);
    }
    // Size 0 is tried as well and is not in the set, so an image with no bytes must be rejected.
    for (std::size_t size = 0; size < image.size(); ++size) {
        std::vector<skv::resources::ResEntry> out;
        EXPECT_EQ(ParseExact(image, size, out), boundaries.count(size) == 1) << "cut at " << size;
    }
}

TEST(ResImage, DamagedHeadersAreRejected) {
    // 68 bytes in all: the 32-byte leading entry, a 32-byte header at 32 and four data bytes at
    // 64. The offsets in the cases below rest on this layout.
    const std::vector<BYTE> good = ResImage().Add(10, 1, {1, 2, 3, 4}).Bytes();
    std::vector<skv::resources::ResEntry> out;
    ASSERT_TRUE(ParseExact(good, good.size(), out));
    ASSERT_EQ(out.size(), 1u);

    struct Case {
        const char* what;
        std::size_t offset;  // into the second entry, which starts at 32
        DWORD value;
    };
    // Offset 32 holds the second entry's data size and 36 its header size. With four bytes left at
    // 64, a data size of 5 is one too many. A header size of 28 is below the 32 that the sizes,
    // two ordinals and the tail need. The huge values would wrap around if added to an offset in
    // 32 bits, and so could seem to fit.
    const Case cases[] = {
        {"data size past the end", 32, 5},
        {"data size huge", 32, 0xFFFFFFFF},
        {"header smaller than its fixed part", 36, 28},
        {"header size not a multiple of four", 36, 34},
        {"header past the end", 36, 0x1000},
        {"header size huge", 36, 0xFFFFFFF0},
    };
    for (const auto& c : cases) {
        auto bad = good;
        std::memcpy(bad.data() + c.offset, &c.value, 4);
        EXPECT_FALSE(ParseExact(bad, bad.size(), out)) << c.what;
    }

    // Byte 0 is the low byte of the leading entry's data size. Setting it to 4 keeps the rest of
    // the image intact, so only the rule that this entry has no data can reject it.
    auto markerWithData = good;
    markerWithData[0] = 4;
    EXPECT_FALSE(ParseExact(markerWithData, markerWithData.size(), out)) << "marker entry with data";

    // A header too small for the name it starts.
    auto unterminated = ResImage().AddNamed(10, u"ABCDEFGHIJ", {}).Bytes();
    // A header of 32 leaves 32 - 24 = 8 bytes for type and name. The type takes four, leaving room
    // for "AB" and no closing zero, so the name must not be read on into the tail.
    const DWORD tooShort = 32;
    std::memcpy(unterminated.data() + 36, &tooShort, 4);
    EXPECT_FALSE(ParseExact(unterminated, unterminated.size(), out)) << "unterminated name";

    // Loading a module applies the same checks as parsing: damage gives a null handle and not a
    // module with fewer resources.
    EXPECT_EQ(skv::resources::LoadModuleImage(markerWithData.data(), markerWithData.size()), nullptr);
    EXPECT_NE(skv::resources::LoadModuleImage(good.data(), good.size()), nullptr);
}

// ---- finding resources ----

TEST(FindResource, ByNumberAndByNameInTheProgramsModule) {
    HINSTANCE self = skv::resources::ProgramInstance();
    ASSERT_NE(self, nullptr);
    HRSRC byNumber = FindResourceW(self, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG);
    ASSERT_NE(byNumber, nullptr);
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG), byNumber) << "null is the program";

    // Names are found whatever their case; the compiler stores them upper-cased.
    for (const char16_t* name : {u"SAMPLEDATA", u"SampleData"}) {
        EXPECT_EQ(ResourceData(self, name, MAKEINTRESOURCEW(RT_TEST_DATA)), (std::vector<BYTE>{1, 2, 3, 4})) << "name";
    }
    // The handle is a table reference that fits in 32 bits; the loaded resource is the address
    // of its bytes, which callers hand on as a template.
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(byNumber), 0xFFFFFFFFu);
    // LockResource returns the pointer it is given, and loading the same resource twice yields the
    // same address.
    EXPECT_EQ(LockResource(LoadResource(self, byNumber)), LoadResource(self, byNumber));
}

TEST(FindResource, MissingOrInvalidFailsCleanly) {
    // Clears the last error so that the code read below must have been set by the failed lookup
    // and not by an earlier call.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(999), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NOT_FOUND));
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), RT_STRING), nullptr) << "wrong type";
    EXPECT_EQ(FindResourceW(nullptr, u"SAMPLE", MAKEINTRESOURCEW(RT_TEST_DATA)), nullptr) << "prefix of a name";
    EXPECT_EQ(FindResourceW(nullptr, u"SAMPLEDATAX", MAKEINTRESOURCEW(RT_TEST_DATA)), nullptr) << "longer name";

    // A made-up instance must be told apart from a missing resource: the lookup asks for an id the
    // program does have, yet the error is the one for a bad handle.
    HINSTANCE bogus = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0xC00C8002));
    EXPECT_EQ(FindResourceW(bogus, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HRSRC bogusResource = reinterpret_cast<HRSRC>(static_cast<std::uintptr_t>(0xA2710002));
    EXPECT_EQ(LoadResource(nullptr, bogusResource), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, bogusResource), 0u);
    EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(FindResource, AModuleOfItsOwnKeepsItsResourcesApart) {
    // Uses the same type and number as the program's own dialog, so a lookup that ignored the
    // instance would find the wrong bytes.
    const auto image = ResImage().Add(5, IDD_SAMPLE, {9, 9}).Bytes();
    HINSTANCE other = skv::resources::LoadModuleImage(image.data(), image.size());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ResourceData(other, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG), (std::vector<BYTE>{9, 9}));
    EXPECT_NE(FindResourceW(other, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG),
              FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG));
    WCHAR buffer[8];
    EXPECT_EQ(LoadStringW(other, IDS_FIRST, buffer, 8), 0) << "the program's strings are not the module's";
}

// A dialog resource that announces more items than it holds must not be completed from the
// bytes that follow it in the image (here the next entry, which would read as one item).
TEST(FindResource, ADialogIsReadNoFurtherThanItsResource) {
    std::vector<BYTE> dialog;
    // The template comes to 4 + 4 + 2 + 8 + 6 = 24 bytes. That is a multiple of four, so no
    // padding separates it from the next entry's header.
    ResImage::Put32(dialog, WS_POPUP);
    ResImage::Put32(dialog, 0);
    ResImage::Put16(dialog, 1);  // one item, which is not there
    for (int i = 0; i < 4; ++i) ResImage::Put16(dialog, 10);
    for (int i = 0; i < 3; ++i) ResImage::Put16(dialog, 0);  // no menu, the default class, no title
    auto image = ResImage().Add(5, 7, dialog).Add(10, 1, std::vector<BYTE>(64, 0)).Bytes();
    // The next entry's header then reads as a STATIC item: its data version ends in 0xFFFF and
    // its memory flags are 0x0082.
    const std::size_t next = 32 + 32 + dialog.size();
    // Read as an item, the next header gives its data size as style, its header size as extended
    // style and its four name words as the rectangle. The low word of this value, at offset 16,
    // becomes the id 0, and the high word 0xFFFF at 18 announces an ordinal class, completed by
    // the flags word at 20.
    const DWORD version = 0xFFFF0000;
    const WORD flags = 0x0082;
    std::memcpy(image.data() + next + 16, &version, 4);
    std::memcpy(image.data() + next + 20, &flags, 2);
    HINSTANCE module = skv::resources::LoadModuleImage(image.data(), image.size());
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(7), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    // If the dialog were created after all, it would close itself at once with result 5. An
    // over-read therefore shows up as 5 instead of the expected -1, and the test does not hang in
    // a modal loop.
    auto proc = [](HWND box, UINT message, WPARAM, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) EndDialog(box, 5);
        return FALSE;
    };
    EXPECT_EQ(DialogBoxIndirectParamW(module, static_cast<LPCDLGTEMPLATEW>(LoadResource(module, found)), nullptr, proc, 0),
              -1);
}

// ---- strings ----

TEST(Strings, FromEveryBlockOfTheTable) {
    struct Case {
        UINT id;
        std::u16string text;
    };
    const Case cases[] = {
        {IDS_FIRST, u"first"},
        {IDS_END_OF_BLOCK, u"end of the first block"},  // last of block 1
        {IDS_NEXT_BLOCK, u"second block"},              // first of block 2
        {IDS_FAR, u"caf\u00e9 25\u00b0"},               // block 3, from UTF-8 text
    };
    // Strings sit in blocks of 16, and id n belongs to block n / 16 + 1. Id 15 is thus the last of
    // block 1 and id 16 the first of block 2, so the cases test both sides of that edge.
    for (const auto& c : cases) EXPECT_EQ(Load(nullptr, c.id), c.text) << c.id;
}

TEST(Strings, MissingIdsGiveNothingAndAnEmptyBuffer) {
    // Ids 0, 2, 17, 39 and 41 fall in blocks that exist but have no text there. 48 would open
    // block 4 and 5000 lies in block 313, neither of which exists. 0xFFFFF works out to block
    // 0x10000, one more than a 16-bit ordinal can hold.
    for (UINT id : {0u, 2u, 17u, 39u, 41u, 48u, 5000u, 0xFFFFFu}) {
        // Filled beforehand so that the check on buffer[0] proves the failing call wrote a
        // terminator.
        WCHAR buffer[8] = {u'x', u'x'};
        EXPECT_EQ(LoadStringW(nullptr, id, buffer, 8), 0) << id;
        EXPECT_EQ(buffer[0], 0) << id;
    }
}

TEST(Strings, TruncatedToTheBufferAndTerminated) {
    WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The count includes the terminator, so 4 leaves room for three characters, and the return
    // value is the number copied, not the full length of "first".
    EXPECT_EQ(LoadStringW(nullptr, IDS_FIRST, buffer, 4), 3);
    EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"fir\0", 4));
    EXPECT_EQ(buffer[4], u'#') << "nothing written past the count";

    // With a count of 1 only the terminator fits. The result is 0, the same as for a missing
    // string.
    EXPECT_EQ(LoadStringW(nullptr, IDS_FIRST, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(LoadStringW(nullptr, IDS_FIRST, nullptr, 8), 0);
    EXPECT_EQ(LoadStringW(nullptr, IDS_FIRST, buffer, -1), 0);
}

TEST(Strings, CountZeroHandsBackTheResourcesOwnText) {
    // With a count of 0 the buffer argument is taken as the address of a pointer to fill in, hence
    // the cast below. Nothing is copied, and the result is the string's length.
    const WCHAR* text = nullptr;
    int n = LoadStringW(nullptr, IDS_NEXT_BLOCK, reinterpret_cast<LPWSTR>(&text), 0);
    ASSERT_EQ(n, 12);
    ASSERT_NE(text, nullptr);
    std::u16string copy(static_cast<std::size_t>(n), u'\0');
    // Copies by the returned length because strings in a block are stored with a length word and
    // no terminator. Twelve characters are 24 bytes.
    std::memcpy(copy.data(), text, static_cast<std::size_t>(n) * 2);
    EXPECT_EQ(copy, u"second block");
}

TEST(Strings, ADamagedBlockIsNotReadPastItsEnd) {
    // Block 1 says string 1 has 9 characters but holds 2.
    std::vector<BYTE> block = {0, 0, 9, 0, 'h', 0, 'i', 0};
    auto image = ResImage().Add(6, 1, block).Bytes();
    // The block is a zero length for string 0, a length of 9 for string 1 and then four bytes of
    // text, where nine characters would need 18. Id 5 is in the same block and is reached by
    // stepping over the earlier lengths, so the walk meets the same bad length.
    HINSTANCE module = skv::resources::LoadModuleImage(image.data(), image.size());
    ASSERT_NE(module, nullptr);
    WCHAR buffer[16];
    EXPECT_EQ(LoadStringW(module, 1, buffer, 16), 0);
    EXPECT_EQ(LoadStringW(module, 5, buffer, 16), 0) << "the walk to a later string stops too";
}

// ---- dialog templates ----

DialogTemplate ParseResource(WORD id) {
    // Uses EXPECT throughout because ASSERT macros can only be used in functions returning void. A
    // failure is recorded and the function still returns a template.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_DIALOG);
    EXPECT_NE(found, nullptr);
    std::size_t size = 0;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const BYTE* bytes = skv::resources::ResourceBytes(loaded, &size);
    // The loaded handle is the address of the bytes themselves, and ResourceBytes recovers their
    // size from it.
    EXPECT_EQ(bytes, loaded);
    EXPECT_EQ(size, SizeofResource(nullptr, found));
    DialogTemplate unbounded;
    // A caller holding only a pointer has no length to give, so SIZE_MAX makes the parser rely on
    // the template's own counts and terminators.
    EXPECT_TRUE(ParseDialogTemplate(loaded, SIZE_MAX, unbounded)) << "as a caller hands it on";
    DialogTemplate t;
    EXPECT_TRUE(ParseDialogTemplate(bytes, size, t));
    return t;
}

// Checks all three parts whatever the kind, so the parts a kind does not use must be left at 0 or
// empty.
void ExpectName(const TemplateName& n, TemplateName::Kind kind, WORD ordinal, const std::u16string& text,
                const std::string& what) {
    EXPECT_EQ(n.kind, kind) << what;
    EXPECT_EQ(n.ordinal, ordinal) << what;
    EXPECT_EQ(n.text, text) << what;
}

TEST(DialogTemplate, EveryFieldOfTheScriptsDialog) {
    DialogTemplate t = ParseResource(IDD_SAMPLE);
    EXPECT_EQ(t.style, 0x80C00040u);  // WS_POPUP | WS_CAPTION | DS_SETFONT
    EXPECT_EQ(t.exStyle, 0x80000000u);
    EXPECT_EQ(t.x, 7);
    EXPECT_EQ(t.y, 9);
    EXPECT_EQ(t.cx, 140);
    EXPECT_EQ(t.cy, 65);
    ExpectName(t.menu, TemplateName::Kind::None, 0, u"", "menu");
    ExpectName(t.windowClass, TemplateName::Kind::None, 0, u"", "class");
    EXPECT_EQ(t.title, u"Sample");
    EXPECT_TRUE(t.hasFont);
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.faceName, u"System");

    struct Item {
        DWORD style;
        DWORD exStyle;
        short x, y, cx, cy;
        WORD id;
        TemplateName::Kind classKind;
        WORD classOrdinal;
        std::u16string className;
        TemplateName::Kind titleKind;
        WORD titleOrdinal;
        std::u16string title;
    };
    using K = TemplateName::Kind;
    // The first item's id of 0xFFFF is -1 as a word, and the last item's x of -5 shows that
    // coordinates are read as signed. An ordinal title names a resource, here the icon to show.
    const Item expected[] = {
        {0x50000003, 0, 11, 17, 20, 20, 0xFFFF, K::Ordinal, 0x0082, u"", K::Ordinal, IDI_TWO_SIZES, u""},
        {0x50020080, 0, 40, 10, 70, 8, IDC_LABEL, K::Ordinal, 0x0082, u"", K::String, 0, u"Left text"},
        {0x50010000, 0x200, 1, 2, 3, 4, IDC_CUSTOM, K::String, 0, u"SkvPanel", K::String, 0, u"Custom"},
        {0x50020001, 0, -5, 6, 7, 8, IDC_TWO_LINES, K::Ordinal, 0x0082, u"", K::String, 0, u"two\nlines"},
    };
    // Fatal on purpose: the loop indexes `expected` by the parsed count, so a longer list would
    // run past its end.
    ASSERT_EQ(t.items.size(), std::size(expected));
    for (std::size_t i = 0; i < t.items.size(); ++i) {
        const auto& got = t.items[i];
        const auto& want = expected[i];
        const std::string at = "item " + std::to_string(i + 1);
        EXPECT_EQ(got.style, want.style) << at;
        EXPECT_EQ(got.exStyle, want.exStyle) << at;
        EXPECT_EQ(got.x, want.x) << at;
        EXPECT_EQ(got.y, want.y) << at;
        EXPECT_EQ(got.cx, want.cx) << at;
        EXPECT_EQ(got.cy, want.cy) << at;
        EXPECT_EQ(got.id, want.id) << at;
        ExpectName(got.windowClass, want.classKind, want.classOrdinal, want.className, at + " class");
        ExpectName(got.title, want.titleKind, want.titleOrdinal, want.title, at + " title");
        EXPECT_TRUE(got.creationData.empty()) << at;
    }
}

TEST(DialogTemplate, WithoutFontAndWithAClassName) {
    // Without the font style bit no point size or face name follows the title. Reading them anyway
    // would take bytes that are not there.
    DialogTemplate t = ParseResource(IDD_PLAIN);
    EXPECT_EQ(t.style, 0x80C00000u) << "a caption brings WS_CAPTION";
    EXPECT_FALSE(t.hasFont);
    EXPECT_EQ(t.faceName, u"");
    ExpectName(t.windowClass, TemplateName::Kind::String, 0, u"SkvDialogClass", "class");
    EXPECT_EQ(t.title, u"");
    EXPECT_TRUE(t.items.empty());
}

// A template the script cannot express: a numbered menu, a named one, creation data.
std::vector<BYTE> HandMadeTemplate() {
    // Offsets matter, because the damage test patches this template: the item count is at 8, the
    // items start at 32 and 60, and the whole is 88 bytes long.
    std::vector<BYTE> t;
    auto put16 = [&](unsigned v) { ResImage::Put16(t, v); };
    auto put32 = [&](DWORD v) { ResImage::Put32(t, v); };
    // Items start on a 4-byte boundary counted from the start of the template. Both calls find one
    // already reached, at 32 and at 60, but a longer title or more creation data would need the
    // padding.
    auto align = [&] { while (t.size() % 4) t.push_back(0); };
    put32(WS_POPUP);
    put32(0);
    put16(2);  // items
    for (int v : {1, 2, 3, 4}) put16(static_cast<unsigned>(v));
    put16(0xFFFF);
    put16(77);                       // menu 77
    put16('C'), put16('L'), put16(0);  // class "CL"
    put16('T'), put16(0);            // title "T"
    align();
    put32(WS_CHILD);
    put32(0);
    for (int v : {5, 6, 7, 8}) put16(static_cast<unsigned>(v));
    put16(10);  // id
    put16(0xFFFF);
    put16(0x0080);  // button
    put16(0);       // no title
    // The size word counts itself, so 4 means two bytes of data follow. The second item's 0 means
    // there is none, not even a size of 2.
    put16(4);       // creation data: its size word and two bytes
    t.push_back(0xAB);
    t.push_back(0xCD);
    align();
    put32(WS_CHILD);
    put32(0);
    for (int v : {9, 10, 11, 12}) put16(static_cast<unsigned>(v));
    put16(11);
    put16('X'), put16(0);  // class "X"
    put16(0xFFFF);
    put16(5);  // title ordinal 5
    put16(0);
    return t;
}

TEST(DialogTemplate, MenusNamesAndCreationData) {
    auto bytes = HandMadeTemplate();
    DialogTemplate t;
    ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), t));
    ExpectName(t.menu, TemplateName::Kind::Ordinal, 77, u"", "menu");
    ExpectName(t.windowClass, TemplateName::Kind::String, 0, u"CL", "class");
    EXPECT_EQ(t.title, u"T");
    EXPECT_FALSE(t.hasFont);
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_EQ(t.items[0].id, 10);
    ExpectName(t.items[0].windowClass, TemplateName::Kind::Ordinal, 0x0080, u"", "item 1 class");
    ExpectName(t.items[0].title, TemplateName::Kind::None, 0, u"", "item 1 title");
    EXPECT_EQ(t.items[0].creationData, (std::vector<BYTE>{0xAB, 0xCD}));
    // The second item's values come out right only if the first item's creation data was skipped
    // by its exact length.
    EXPECT_EQ(t.items[1].x, 9);
    EXPECT_EQ(t.items[1].cy, 12);
    ExpectName(t.items[1].windowClass, TemplateName::Kind::String, 0, u"X", "item 2 class");
    ExpectName(t.items[1].title, TemplateName::Kind::Ordinal, 5, u"", "item 2 title");

    // Trusting the structure alone reads the same.
    DialogTemplate unbounded;
    ASSERT_TRUE(ParseDialogTemplate(bytes.data(), SIZE_MAX, unbounded));
    EXPECT_EQ(unbounded.items.size(), 2u);
}

TEST(DialogTemplate, EveryTruncationAndOtherDamageIsRejected) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG);
    const BYTE* script = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
    const std::vector<BYTE> templates[] = {std::vector<BYTE>(script, script + SizeofResource(nullptr, found)),
                                           HandMadeTemplate()};
    // The number of items in each template above, in the same order: four in the script's dialog,
    // two in the hand-made one.
    const std::size_t itemCounts[] = {4, 2};
    for (std::size_t which = 0; which < 2; ++which) {
        const auto& whole = templates[which];
        // The last item may end without the padding of a next one.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            // A fresh allocation of the cut size, as in ParseExact, so that reading beyond the cut
            // is an error the sanitizer reports.
            auto copy = std::make_unique<BYTE[]>(size == 0 ? 1 : size);
            std::memcpy(copy.get(), whole.data(), size);
            DialogTemplate t;
            bool parsed = ParseDialogTemplate(copy.get(), size, t);
            if (parsed) {
                // A cut template may parse only if fewer than four bytes are missing, and must
                // then still give all its items. For the 88-byte template that allows cuts at 85,
                // 86 and 87 and no shorter ones.
                EXPECT_GT(size + 4, whole.size()) << "cut at " << size;
                EXPECT_EQ(t.items.size(), itemCounts[which]);
            }
        }
    }

    auto bad = HandMadeTemplate();
    DialogTemplate t;
    const std::size_t creationSize = 56;  // the first item's creation-data size word
    // Guards the offset: if the hand-made template changes shape, this fails before the wrong byte
    // is patched.
    ASSERT_EQ(bad[creationSize], 4);
    // 1 is smaller than the size word that the value must count, and 200 reaches beyond the 88
    // bytes of the template.
    for (BYTE wrong : {1, 200}) {
        bad[creationSize] = wrong;
        EXPECT_FALSE(ParseDialogTemplate(bad.data(), bad.size(), t)) << "creation data size " << int{wrong};
    }
    bad = HandMadeTemplate();
    bad[8] = 50;  // more items than the bytes hold
    EXPECT_FALSE(ParseDialogTemplate(bad.data(), bad.size(), t));

    // The extended form is not this one.
    std::vector<BYTE> extended = {0x01, 0x00, 0xFF, 0xFF};
    extended.resize(64, 0);
    // An extended template begins with the words 1 and 0xFFFF. Taken as a plain one they would
    // read as the style 0xFFFF0001, so the parser has to recognise the pair and refuse it.
    EXPECT_FALSE(ParseDialogTemplate(extended.data(), extended.size(), t));
    EXPECT_FALSE(ParseDialogTemplate(nullptr, 10, t));
}

// ---- icons ----

// The pixels the description file gives: colour per character, 0 for '.'.
struct Described {
    // One image of the description: its rows run from the top down, with one character per pixel.
    int width = 0;
    int height = 0;
    std::vector<std::string> rows;
};
// Colours as 0xRRGGBB by character. ReadDescription fills the map, so it is usable only after the
// fixture's SetUp, and each test writes the same entries again.
std::map<char, std::uint32_t> g_palette;

// Returns the images in file order, which the tests rely on: index 0 is the large one and index 1
// the small one. If the file cannot be opened the list is empty, and SetUp's size check fails.
std::vector<Described> ReadDescription() {
    std::ifstream in(std::string(SKV_SOURCE_DIR) + "/tests/data/two_sizes.icon");
    std::vector<Described> images;
    std::string line;
    while (std::getline(in, line)) {
        // In "colour W FFFFFF" the character is at index 7 and the hexadecimal value starts at
        // index 9.
        if (line.rfind("colour ", 0) == 0) g_palette[line[7]] = static_cast<std::uint32_t>(std::stoul(line.substr(9), nullptr, 16));
        if (line.rfind("image ", 0) == 0) {
            Described d;
            // In "image 16x16" the number conversion stops at the 'x', and the height is read from
            // just after it.
            d.width = std::stoi(line.substr(6));
            d.height = std::stoi(line.substr(line.find('x') + 1));
            // Takes the pixel rows out of the stream here, so that the outer loop does not see
            // them as statements.
            for (int y = 0; y < d.height && std::getline(in, line); ++y) d.rows.push_back(line);
            images.push_back(d);
        }
    }
    return images;
}

class Icons : public ::testing::Test {
protected:
    static constexpr std::uint32_t kBackground = 0x123456;
    void SetUp() override {
        images_ = ReadDescription();
        // A fatal failure in SetUp keeps the test body from running, so the tests may index
        // images_ and use dc_ without checking again.
        ASSERT_EQ(images_.size(), 2u);
        skv::testing::ClearScreen(kBackground);
        dc_ = skv::testing::CreateScreenDC();
        ASSERT_NE(dc_, nullptr);
    }
    void TearDown() override { skv::testing::ReleaseTestDC(dc_); }

    // Every pixel of the drawn icon is the described colour, or the background where the
    // description is transparent.
    void ExpectDrawn(const Described& d, int left, int top) {
        // Counts mismatches so that only the first five are reported. A wholly wrong icon would
        // otherwise give a message for each of its pixels.
        int mismatches = 0;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                char c = d.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                std::uint32_t want = c == '.' ? kBackground : g_palette.at(c);
                std::uint32_t got = skv::testing::ScreenPixel(left + x, top + y);
                if (got != want && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " not " << want;
            }
        // Nothing outside the icon.
        skv::testing::Ink outside = skv::testing::FindInk(RECT{0, 0, 240, 320}, kBackground);
        // The bounds enclose the pixels that differ from the background. They are compared as
        // limits and not for equality, because transparent edges make the inked area smaller than
        // the icon.
        EXPECT_GE(outside.bounds.left, left);
        EXPECT_GE(outside.bounds.top, top);
        EXPECT_LE(outside.bounds.right, left + d.width);
        EXPECT_LE(outside.bounds.bottom, top + d.height);
    }

    std::vector<Described> images_;
    HDC dc_ = nullptr;
};

TEST_F(Icons, LoadIconTakesTheLargeImageAndDrawsItWithItsMask) {
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TWO_SIZES));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(DrawIcon(dc_, 20, 30, icon));
    ExpectDrawn(images_[0], 20, 30);
}

TEST_F(Icons, TheSmallSizeTakesTheSmallImage) {
    HICON icon = LoadImageIconW(nullptr, MAKEINTRESOURCEW(IDI_TWO_SIZES), 16, 16);
    ASSERT_NE(icon, nullptr);
    // One group asked for at two sizes must give two handles, so a shared icon cannot be looked up
    // by its resource number alone.
    EXPECT_NE(icon, LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TWO_SIZES)));
    EXPECT_TRUE(DrawIcon(dc_, 3, 5, icon));
    ExpectDrawn(images_[1], 3, 5);
}

TEST_F(Icons, LoadedOnceAndShared) {
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TWO_SIZES)), LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TWO_SIZES)));
}

TEST_F(Icons, DrawnOnlyInsideTheClipAndTheScreen) {
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TWO_SIZES));
    // The first argument moves the origin, so drawing at 0,0 lands at 100,100. The clip is in
    // screen coordinates and covers columns and rows 10 to 19 of the icon.
    HDC clipped = skv::testing::CreateTestDC(POINT{100, 100}, RECT{110, 110, 120, 120});
    ASSERT_NE(clipped, nullptr);
    EXPECT_TRUE(DrawIcon(clipped, 0, 0, icon));  // icon at 100,100 .. 132,132
    skv::testing::Ink ink = skv::testing::FindInk(RECT{0, 0, 240, 320}, kBackground);
    // The clip has 100 pixels and the icon is transparent at four of them, so 96 must change.
    // Fewer means too much was cut off, and more means the mask was ignored.
    EXPECT_EQ(ink.count, 10 * 10 - 4) << "all of the clip but the icon's hole";
    EXPECT_EQ(ink.bounds.left, 110);
    EXPECT_EQ(ink.bounds.bottom, 120);
    skv::testing::ReleaseTestDC(clipped);

    skv::testing::ClearScreen(kBackground);
    EXPECT_TRUE(DrawIcon(dc_, 230, -20, icon));  // partly off the screen
    // Drawn at y = -20, the icon has its row 20 on screen row 0. Its right edge would be at 230 +
    // 32 = 262, beyond the 240-pixel width, so two sides are cut at once.
    EXPECT_EQ(skv::testing::ScreenPixel(230 + 2, 0), g_palette.at('R')) << "the icon's row 20";
    EXPECT_EQ(skv::testing::ScreenPixel(230 + 5, 0), g_palette.at('W'));
    EXPECT_TRUE(DrawIcon(dc_, -1000, 5000, icon));
    // INT_MAX plus the icon's width does not fit in an int, so clipping must not depend on that
    // sum. Drawing entirely off the screen still counts as success.
    EXPECT_TRUE(DrawIcon(dc_, INT_MAX, INT_MIN, icon));
}

TEST_F(Icons, MissingAndInvalidHandlesFail) {
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(999)), nullptr);
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE)), nullptr) << "a dialog is not an icon";
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TWO_SIZES));
    EXPECT_FALSE(DrawIcon(dc_, 0, 0, nullptr));
    EXPECT_FALSE(DrawIcon(nullptr, 0, 0, icon));
    EXPECT_FALSE(DrawIcon(dc_, 0, 0, reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x82710002))));
    // The failed calls must also leave the screen untouched.
    EXPECT_EQ(skv::testing::FindInk(RECT{0, 0, 240, 320}, kBackground).count, 0);
}

// A 2 x 2 4-bit image whose bytes are written out here: rows bottom-up, the left pixel in the
// high nibble, a set mask bit over black leaving the screen, over a colour inverting it.
std::vector<BYTE> TinyDib(BYTE bottomRow, BYTE topRow, BYTE bottomMask, BYTE topMask) {
    // The result is 120 bytes: a 40-byte header, 16 palette entries of four bytes, two colour rows
    // and two mask rows of four bytes each.
    std::vector<BYTE> d;
    // Header size, width and height. The height is 4 for a two-row icon because the colour rows
    // and the mask rows are counted together.
    for (DWORD v : {40u, 2u, 4u}) ResImage::Put32(d, v);
    ResImage::Put16(d, 1);
    ResImage::Put16(d, 4);
    for (DWORD v : {0u, 0u, 0u, 0u, 16u, 0u}) ResImage::Put32(d, v);
    const std::uint32_t colours[16] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (std::uint32_t c : colours) {
        // Palette entries are stored blue, green, red and then a zero byte, the reverse of how the
        // constants above read.
        d.push_back(static_cast<BYTE>(c));
        d.push_back(static_cast<BYTE>(c >> 8));
        d.push_back(static_cast<BYTE>(c >> 16));
        d.push_back(0);
    }
    // Two pixels of four bits fill one byte, and each row is padded to four bytes, hence the three
    // zeros. The mask rows below take the same space for two single bits.
    for (BYTE b : {bottomRow, BYTE{0}, BYTE{0}, BYTE{0}, topRow, BYTE{0}, BYTE{0}, BYTE{0}}) d.push_back(b);
    for (BYTE b : {bottomMask, BYTE{0}, BYTE{0}, BYTE{0}, topMask, BYTE{0}, BYTE{0}, BYTE{0}}) d.push_back(b);
    return d;
}

// Builds the directory of an icon group: a 6-byte header, then 14 bytes per image giving its side,
// depth and the number of its image resource. Each pair holds the side and that number.
std::vector<BYTE> Group(std::initializer_list<std::pair<int, WORD>> images) {
    std::vector<BYTE> g;
    ResImage::Put16(g, 0);
    ResImage::Put16(g, 1);
    ResImage::Put16(g, static_cast<unsigned>(images.size()));
    for (auto [side, id] : images) {
        g.push_back(static_cast<BYTE>(side));
        g.push_back(static_cast<BYTE>(side));
        g.push_back(16);
        g.push_back(0);
        ResImage::Put16(g, 1);
        ResImage::Put16(g, 4);
        // The image's byte size is left at 0, and icons built this way still load, so the reader
        // must take the length from the image resource itself.
        ResImage::Put32(g, 0);
        ResImage::Put16(g, id);
    }
    return g;
}

TEST_F(Icons, MaskAndNibbleOrderOfAHandMadeImage) {
    // Top row: red, green. Bottom row: blue over a set mask bit (inverts), black under a set
    // mask bit (transparent).
    auto image = ResImage().Add(3, 1, TinyDib(0x30, 0x12, 0xC0, 0x00)).Add(14, 50, Group({{2, 1}})).Bytes();
    HINSTANCE module = skv::resources::LoadModuleImage(image.data(), image.size());
    ASSERT_NE(module, nullptr);
    HICON icon = LoadImageIconW(module, MAKEINTRESOURCEW(50), 2, 2);
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(DrawIcon(dc_, 0, 0, icon));
    // 0x12 as the top row is palette index 1 on the left and 2 on the right, so red then green.
    // Reading the low nibble first would swap them.
    EXPECT_EQ(skv::testing::ScreenPixel(0, 0), 0xFF0000u);
    EXPECT_EQ(skv::testing::ScreenPixel(1, 0), 0x00FF00u);
    // Where the mask bit is set the screen is kept and then XORed with the colour: 0x123456 ^
    // 0x0000FF = 0x1234A9. Over black the same rule changes nothing, which is what makes a pixel
    // transparent.
    EXPECT_EQ(skv::testing::ScreenPixel(0, 1), kBackground ^ 0x0000FFu);
    EXPECT_EQ(skv::testing::ScreenPixel(1, 1), kBackground);
}

TEST_F(Icons, DamagedIconResourcesGiveNoIcon) {
    auto dib = TinyDib(0x12, 0x34, 0, 0);
    auto shortDib = dib;
    // One byte less than the 120 the header implies. Only the padding of the last mask row is
    // missing, yet the image must be refused.
    shortDib.resize(dib.size() - 1);  // the mask's last byte missing
    auto deep = dib;
    // Offset 14 is the low byte of the header's bits-per-pixel word, after three DWORDs and the
    // planes word.
    deep[14] = 16;  // 16 bits a pixel is not an icon format here
    struct Case {
        const char* what;
        std::vector<BYTE> image;
    };
    // The modules themselves load, since their entries are well formed. The damage is inside the
    // resources and shows only when the icon is asked for. The last group has 7 bytes: its header
    // promises one image, but just one of that entry's 14 bytes follows.
    const Case cases[] = {
        {"image cut short", ResImage().Add(3, 1, shortDib).Add(14, 50, Group({{2, 1}})).Bytes()},
        {"unknown depth", ResImage().Add(3, 1, deep).Add(14, 50, Group({{2, 1}})).Bytes()},
        {"image missing", ResImage().Add(14, 50, Group({{2, 1}})).Bytes()},
        {"empty group", ResImage().Add(3, 1, dib).Add(14, 50, Group({})).Bytes()},
        {"group cut short", ResImage().Add(3, 1, dib).Add(14, 50, {0, 0, 1, 0, 1, 0, 2}).Bytes()},
    };
    for (const auto& c : cases) {
        HINSTANCE module = skv::resources::LoadModuleImage(c.image.data(), c.image.size());
        ASSERT_NE(module, nullptr) << c.what;
        EXPECT_EQ(LoadImageIconW(module, MAKEINTRESOURCEW(50), 2, 2), nullptr) << c.what;
    }
    // With a good image beside a damaged one, the good one is used.
    auto mixed = ResImage().Add(3, 1, shortDib).Add(3, 2, dib).Add(14, 50, Group({{2, 1}, {4, 2}})).Bytes();
    HINSTANCE module = skv::resources::LoadModuleImage(mixed.data(), mixed.size());
    // The requested side of 2 matches the damaged image best, so the loader must go on to the
    // entry listed with side 4 when that one fails.
    EXPECT_NE(LoadImageIconW(module, MAKEINTRESOURCEW(50), 2, 2), nullptr);
}

TEST_F(Icons, ThirtyTwoBitImagesBlendByTheirAlpha) {
    // One row of three pixels: opaque red, half-covering white, fully transparent blue.
    std::vector<BYTE> d;
    // A height of 2 stands for one row of colour and one row of mask.
    for (DWORD v : {40u, 3u, 2u}) ResImage::Put32(d, v);
    ResImage::Put16(d, 1);
    ResImage::Put16(d, 32);
    for (DWORD v : {0u, 0u, 0u, 0u, 0u, 0u}) ResImage::Put32(d, v);
    // As DWORDs the pixels read alpha, red, green, blue from the top byte down, and are stored
    // with blue first.
    for (DWORD bgra : {0xFFFF0000u, 0x80FFFFFFu, 0x000000FFu}) ResImage::Put32(d, bgra);
    for (int i = 0; i < 4; ++i) d.push_back(0);  // the mask, unused with alpha
    auto image = ResImage().Add(3, 1, d).Add(14, 50, Group({{3, 1}})).Bytes();
    HINSTANCE module = skv::resources::LoadModuleImage(image.data(), image.size());
    HICON icon = LoadImageIconW(module, MAKEINTRESOURCEW(50), 3, 1);
    ASSERT_NE(icon, nullptr);
    // Black makes the blend easy to check: white at alpha 0x80 gives 255 * 128 / 255 = 128, or
    // 0x80 in each channel.
    skv::testing::ClearScreen(0x000000);
    ASSERT_TRUE(DrawIcon(dc_, 0, 0, icon));
    EXPECT_EQ(skv::testing::ScreenPixel(0, 0), 0xFF0000u);
    EXPECT_EQ(skv::testing::ScreenPixel(1, 0), 0x808080u);
    EXPECT_EQ(skv::testing::ScreenPixel(2, 0), 0x000000u);
}

// ---- the icon tool ----

TEST(IconTool, RejectsDescriptionsItCannotWriteFaithfully) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Sixteen statements for the letters a to p with the values 100000, 100010 up to 1000F0. They
    // fill a 16-colour palette without using black, so a further colour has no place left. Neither
    // does the black that transparent pixels need under their mask.
    const std::string palette16 = [] {
        std::string p;
        for (int i = 0; i < 16; ++i) p += "colour " + std::string(1, static_cast<char>('a' + i)) + " 1000" + "0123456789ABCDEF"[i] + "0\n";
        return p;
    }();
    const Case cases[] = {
        {"a pixel of no colour", "colour W FFFFFF\nimage 2x1\nWQ\n"},
        {"a row too short", "colour W FFFFFF\nimage 2x2\nWW\nW\n"},
        {"too few rows", "colour W FFFFFF\nimage 2x2\nWW\n"},
        {"seventeen colours", palette16 + "colour q 000000\nimage 1x1\na\n"},
        {"sixteen colours, none black, and transparency", palette16 + "image 1x1\n.\n"},
        {"a colour twice", "colour W FFFFFF\ncolour W 000000\nimage 1x1\nW\n"},
        {"a bad colour value", "colour W FFFFFG\nimage 1x1\nW\n"},
        {"'.' as a colour", "colour . FFFFFF\nimage 1x1\n.\n"},
        {"a bad size", "colour W FFFFFF\nimage 0x1\n\n"},
        {"an unknown statement", "color W FFFFFF\n"},
        {"no image", "colour W FFFFFF\n"},
    };
    const std::string dir = ::testing::TempDir();
    for (const auto& c : cases) {
        const std::string in = dir + "/bad.icon";
        const std::string out = dir + "/bad.ico";
        // Removes what an earlier run may have left behind, so that finding a file afterwards
        // means this run wrote it.
        std::remove(out.c_str());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the tool starts.
        std::ofstream(in) << c.text;
        const std::string command = std::string(SKV_ICON_TOOL) + " " + in + " " + out + " 2>/dev/null";
        EXPECT_NE(std::system(command.c_str()), 0) << c.what;
        EXPECT_FALSE(std::ifstream(out).good()) << c.what << ": no file written";
    }
    // Sixteen colours are fine when nothing is transparent.
    std::ofstream(dir + "/full.icon") << palette16 << "image 2x1\nap\n";
    // Uses the first and last letters of the full palette, which shows that the refusals above are
    // not about having sixteen colours as such.
    EXPECT_EQ(std::system((std::string(SKV_ICON_TOOL) + " " + dir + "/full.icon " + dir + "/full.ico").c_str()), 0);
}

// ---- accelerator tables ----

TEST(Accelerators, TheScriptsTableEndsWithTheLastEntryFlag) {
    auto table = ResourceData(nullptr, MAKEINTRESOURCEW(IDR_TEST_ACCEL), RT_ACCELERATOR);
    struct Entry {
        WORD flags, key, command;
    };
    const Entry expected[] = {
        {FVIRTKEY | FNOINVERT | FCONTROL, 'A', IDM_ONE},
        {FVIRTKEY, VK_F1, IDM_HELP},
        {FVIRTKEY | FSHIFT | FCONTROL, 'S', IDM_SHIFTED},
        {0, 'x', IDM_CHAR},
        {FVIRTKEY | FALT, VK_RETURN, IDM_ALT},
        {FVIRTKEY | FNOINVERT | FCONTROL | 0x80, 'Q', IDOK},
    };
    // Each entry takes 8 bytes: flags, key, command and one more word that is not compared. Six
    // entries make 48 bytes, with no extra record to mark the end.
    ASSERT_EQ(table.size(), 8 * std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        WORD got[3];
        // Copied out because the table is a plain byte vector. Just the first three words, 6 of
        // the 8 bytes, are taken.
        std::memcpy(got, table.data() + 8 * i, sizeof got);
        EXPECT_EQ(got[0], expected[i].flags) << "entry " << i;
        EXPECT_EQ(got[1], expected[i].key) << "entry " << i;
        EXPECT_EQ(got[2], expected[i].command) << "entry " << i;
    }
    HACCEL loaded = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDR_TEST_ACCEL));
    EXPECT_NE(loaded, nullptr);
    EXPECT_EQ(LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDR_TEST_ACCEL)), loaded) << "loaded once";
}

TEST(Accelerators, ATableWithoutItsLastEntryIsDamaged) {
    // A complete entry, but without the 0x80 flag that marks the last one, so a reader following
    // the flags would walk off the end. The next table has the flag but only 6 of its 8 bytes.
    const std::vector<BYTE> unterminated = {FVIRTKEY, 0, 'A', 0, 1, 0, 0, 0};
    const std::vector<BYTE> cut = {FVIRTKEY | 0x80, 0, 'A', 0, 1, 0};
    auto image = ResImage().Add(9, 1, unterminated).Add(9, 2, cut).Add(9, 3, {}).Bytes();
    HINSTANCE module = skv::resources::LoadModuleImage(image.data(), image.size());
    ASSERT_NE(module, nullptr);
    // Number 3 is an empty table and number 4 is not in the image at all. Both must give null,
    // just like the damaged ones.
    for (WORD id : {1, 2, 3, 4}) EXPECT_EQ(LoadAcceleratorsW(module, MAKEINTRESOURCEW(id)), nullptr) << id;
}

}  // namespace
