// The screen's copy for the web page: each copy knows the rectangles it changed, and a patch
// drawn onto the picture a page shows gives exactly the latest picture, however far behind the
// page was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gdi/screen_copy.h"
#include "gdi_testing.h"
#include "web/web_data.h"
#include "platform.h"
#include "screen_pictures.h"

namespace {

using skv::gdi::ScreenChange;
using skv::metrics::ScreenPatch;
using Pixels = std::vector<std::uint32_t>;

using skv::SameRect;

// Follows a change from painted pixels to what a page receives. Rectangles are merged by
// ScreenChange; the fixture then paints on the test screen, takes a copy to get a frame number,
// asks for the patch since an older frame and draws it onto that older picture, which must then
// equal the screen. Paint reaches a patch only after a copy, so each test copies between painting
// and asking. Frame numbers are compared with one taken earlier in the same test, not with fixed
// values. The last tests check the JSON form of a patch and that its label fields are documented.
TEST(ScreenChange, KeepsFarApartRectanglesApartAndJoinsWhatTouches) {
    struct Case {
        const char* name;
        std::vector<RECT> added;
        std::vector<RECT> kept;
    };
    // In "grown into another" the last rectangle touches only the third, but their union {0, 0,
    // 60, 50} now covers the first two as well, so merging has to go on until nothing touches. In
    // "full" the last two lie one row apart (282 to 283) and the others 38, which makes them the
    // pair to join.
    const Case cases[] = {
        {"apart", {{0, 0, 10, 10}, {20, 20, 30, 30}}, {{0, 0, 10, 10}, {20, 20, 30, 30}}},
        {"edge to edge", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}},
        {"inside", {{0, 0, 50, 50}, {10, 10, 20, 20}}, {{0, 0, 50, 50}}},
        {"a bridge", {{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 0, 25, 10}}, {{0, 0, 30, 10}}},
        {"grown into another", {{0, 0, 10, 10}, {0, 30, 10, 40}, {40, 0, 50, 50}, {0, 12, 60, 14}},
         {{0, 0, 60, 50}}},
        {"empty", {{5, 5, 5, 9}, {0, 0, 0, 0}}, {}},
        // Nine apart: the two closest become one.
        {"full",
         {{0, 0, 2, 2}, {0, 40, 2, 42}, {0, 80, 2, 82}, {0, 120, 2, 122}, {0, 160, 2, 162}, {0, 200, 2, 202},
          {0, 240, 2, 242}, {0, 280, 2, 282}, {0, 283, 2, 285}},
         {{0, 0, 2, 2}, {0, 40, 2, 42}, {0, 80, 2, 82}, {0, 120, 2, 122}, {0, 160, 2, 162}, {0, 200, 2, 202},
          {0, 240, 2, 242}, {0, 280, 2, 285}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenChange change;
        for (const RECT& r : c.added) change.Add(r);
        // With the counts equal and the wanted rectangles all different, finding each one
        // somewhere is enough; their order is left open.
        ASSERT_EQ(change.count, static_cast<int>(c.kept.size()));
        for (const RECT& want : c.kept) {
            bool found = false;
            for (int i = 0; i < change.count; ++i) found = found || SameRect(change.rects[i], want);
            EXPECT_TRUE(found) << want.left << "," << want.top << "," << want.right << "," << want.bottom;
        }
    }
}

std::vector<RECT> RectsOf(const ScreenPatch& patch) {
    return std::vector<RECT>(patch.changed.rects, patch.changed.rects + patch.changed.count);
}

bool IsWholeScreen(const ScreenPatch& patch) {
    return patch.changed.count == 1 && SameRect(patch.changed.rects[0], {0, 0, 240, 320});
}

class ScreenCopy : public ::testing::Test {
protected:
    // The black screen is copied at the end, so it becomes the latest frame and whatever an
    // earlier test painted stays out of this test's patches.
    void SetUp() override {
        skv::gdi::KeepScreenCopy();
        Fill({0, 0, 240, 320}, RGB(0, 0, 0));
        Copy();
    }
    static void Fill(RECT r, COLORREF color) {
        HDC dc = skv::testing::CreateScreenDC();
        HBRUSH brush = CreateSolidBrush(color);
        // FillRect leaves out the right and bottom edges, so {0, 0, 240, 320} is exactly the 240
        // by 320 screen.
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        skv::testing::ReleaseTestDC(dc);
    }
    static void Write(RECT r, const char16_t* text, COLORREF color) {
        HDC dc = skv::testing::CreateScreenDC();
        SetTextColor(dc, color);
        SetBkColor(dc, RGB(0, 0, 0));
        DrawTextW(dc, text, -1, &r, DT_CENTER | DT_SINGLELINE);  // anti-aliased edges
        skv::testing::ReleaseTestDC(dc);
    }
    // A copy as the UI thread takes it, and its frame.
    static std::uint64_t Copy() {
        // The number returned moves on only if the copy found changed pixels; otherwise it is that
        // of the frame before.
        skv::gdi::CopyScreenIfKept();
        return skv::gdi::LatestScreenFrame();
    }
    // A second's paint: the clock at the top and a value at the bottom.
    static std::uint64_t Second(int n) {
        // Only the digits that depend on n differ: 12 gives "12:00:12" and "+0.20 ns". Consecutive
        // values of n therefore always change both texts and make a new frame, while the same n
        // paints the same pixels. The seconds wrap at 60.
        char16_t clock[] = u"12:00:00", value[] = u"+0.00 ns";
        clock[7] = static_cast<char16_t>(u'0' + n % 10);
        clock[6] = static_cast<char16_t>(u'0' + n / 10 % 6);
        value[3] = static_cast<char16_t>(u'0' + n % 10);
        Write({0, 10, 240, 60}, clock, RGB(255, 255, 255));
        Write({100, 270, 240, 300}, value, RGB(0, 255, 255));
        return Copy();
    }
    // The argument is the frame the page already shows. A failure is recorded but does not stop
    // the test, since a function that returns a value cannot use ASSERT_TRUE.
    static ScreenPatch Patch(std::uint64_t since) {
        ScreenPatch patch;
        EXPECT_TRUE(skv::metrics::ScreenPatchPng(since, patch));
        return patch;
    }
    static Pixels Whole() {
        std::string png;
        EXPECT_TRUE(skv::metrics::ScreenPng(png));
        return pictures::Decode(png).pixels;
    }
};

TEST_F(ScreenCopy, APatchDrawnOntoTheFrameBeforeGivesThatFrameExactly) {
    const std::uint64_t before = Second(1);
    Pixels shown = Whole();
    // The starting picture has to be right first, or a mismatch after drawing could not be blamed
    // on the patch.
    ASSERT_EQ(shown, skv::testing::ScreenPixels());
    const std::uint64_t after = Second(2);
    ASSERT_EQ(after, before + 1);

    const ScreenPatch patch = Patch(before);
    EXPECT_EQ(patch.frame, after);
    const std::vector<RECT> rects = RectsOf(patch);
    // The clock and the value far below it are sent apart, not as the box around both.
    ASSERT_EQ(rects.size(), 2u);
    // The limit is 9600 of the screen's 76800 pixels.
    EXPECT_LT(pictures::Area(rects), 240 * 320 / 8);
    ASSERT_TRUE(pictures::Draw(shown, patch.png, rects));
    EXPECT_TRUE(shown == skv::testing::ScreenPixels());
    EXPECT_TRUE(shown == Whole());
}

// A page that stays open gets one a second: deflated, grey where every pixel is, indices into
// a palette where that is smaller, yet exactly the pixels.
TEST_F(ScreenCopy, APatchIsDeflatedInTheFewestBytes) {
    struct Case {
        const char* name;
        void (*paint)();
        int type;           // PNG's colour type: 0 grey, 2 RGB, 3 palette
        int bytesAPixel;    // at most, deflated
    };
    const Case cases[] = {
        {"white text", [] { Write({0, 200, 240, 230}, u"+12.34 ns  -0.01 ppb", RGB(255, 255, 255)); }, 0, 1},
        {"cyan and yellow text", [] {
             Write({0, 200, 240, 230}, u"PPS: 10Mhz:", RGB(0, 255, 255));
             Write({0, 230, 240, 260}, u"Auto Holdover", RGB(255, 255, 0));
         }, 2, 2},
        {"two colours in blocks", [] {
             Fill({0, 200, 120, 260}, RGB(10, 40, 120));
             Fill({120, 200, 240, 260}, RGB(200, 30, 30));
             Fill({30, 210, 200, 215}, RGB(10, 240, 30));
         }, 3, 1},
        {"more than 256 colours", [] {
             // 300 single pixels, 240 in row 200 and 60 in row 201, each of a different colour:
             // red repeats after 256 steps, but green has moved on by then. That is more than the
             // 256 entries a PNG palette can hold, so RGB is left.
             for (int i = 0; i < 300; ++i) Fill({i % 240, 200 + i / 240, i % 240 + 1, 201 + i / 240}, RGB(i % 256, i / 2, 7));
         }, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to black and copied before each case, so the patch holds this case's paint and
        // nothing of the last one's.
        Fill({0, 0, 240, 320}, RGB(0, 0, 0));
        const std::uint64_t before = Copy();
        Pixels shown = skv::testing::ScreenPixels();
        c.paint();
        ASSERT_EQ(Copy(), before + 1);
        const ScreenPatch patch = Patch(before);
        ASSERT_GT(patch.png.size(), 26u);
        // Offset 25 is the colour type: 8 bytes of signature, 8 of chunk length and name, 4 each
        // of width and height, and 1 of bit depth come before it.
        EXPECT_EQ(static_cast<int>(patch.png[25]), c.type);
        const pictures::Picture picture = pictures::Decode(patch.png);
        ASSERT_GE(picture.width * picture.height, 480);
        // The size counts the PNG's fixed parts too. For a picture of 240 by 2 at two bytes a
        // pixel the limit is 960 bytes, where plain RGB would take 1440.
        EXPECT_LT(patch.png.size(), static_cast<std::size_t>(picture.width * picture.height * c.bytesAPixel));
        ASSERT_TRUE(pictures::Draw(shown, patch.png, RectsOf(patch)));
        EXPECT_TRUE(shown == skv::testing::ScreenPixels());
    }
}

TEST_F(ScreenCopy, WhatIsPaintedAgainAsItWasIsNoNewFrame) {
    const std::uint64_t frame = Second(3);
    Second(3);
    Fill({0, 100, 240, 120}, RGB(0, 0, 0));
    // What counts is the pixels, not the paint calls: the same texts and black on black leave the
    // frame number alone. Asking for changes since that frame then gives no picture and no
    // rectangles.
    EXPECT_EQ(Copy(), frame);
    const ScreenPatch patch = Patch(frame);
    EXPECT_EQ(patch.frame, frame);
    EXPECT_TRUE(patch.png.empty());
    EXPECT_TRUE(patch.changed.Empty());
}

TEST_F(ScreenCopy, APageBehindByAnyNumberOfFramesCatchesUpExactly) {
    std::vector<Pixels> shown;  // the picture at frame first + i
    const std::uint64_t first = Second(0);
    shown.push_back(skv::testing::ScreenPixels());
    // The marks are 5 wide and start 11 apart, so none covers another, and the last ends at x 225,
    // still on the screen. A patch that skipped any frame in between would leave that frame's mark
    // out of the final picture.
    for (int n = 1; n <= 20; ++n) {
        // And a mark of its own in each frame, which only that frame's patch has.
        Fill({n * 11, 150, n * 11 + 5, 160}, RGB(255, 255, 0));
        ASSERT_EQ(Second(n), first + n);
        shown.push_back(skv::testing::ScreenPixels());
    }
    const std::uint64_t latest = first + 20;
    struct Case {
        const char* name;
        std::uint64_t since;
        bool wholeScreen;
    };
    // Sixteen frames back is the furthest that still gets a partial patch. From seventeen back,
    // and for a number that is no known frame, the whole screen is sent.
    const Case cases[] = {
        {"one frame behind", latest - 1, false},
        {"a frame missed", latest - 2, false},
        {"as far as is remembered", latest - 16, false},
        {"further", latest - 17, true},
        {"a first load", 0, true},
        {"a frame not made yet", latest + 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenPatch patch = Patch(c.since);
        EXPECT_EQ(patch.frame, latest);
        EXPECT_EQ(IsWholeScreen(patch), c.wholeScreen);
        // The range is tested before the index is formed, as the subtraction is unsigned and would
        // wrap for 0. A page with no known frame starts from a filler colour, which would show
        // wherever the whole-screen patch left a pixel undrawn.
        Pixels picture = c.since >= first && c.since <= latest ? shown[c.since - first] : Pixels(240 * 320, 0x123456);
        ASSERT_TRUE(pictures::Draw(picture, patch.png, RectsOf(patch)));
        EXPECT_TRUE(picture == shown.back());
    }
}

// The two strips are 320 high each, 640 together against a screen of 320, although they cover just
// 6400 of its 76800 pixels.
TEST_F(ScreenCopy, ChangesTallerThanTheScreenTogetherComeAsTheWholeScreen) {
    const std::uint64_t before = Copy();
    Pixels shown = skv::testing::ScreenPixels();
    Fill({0, 0, 10, 320}, RGB(200, 10, 10));
    Fill({200, 0, 210, 320}, RGB(10, 10, 200));
    ASSERT_EQ(Copy(), before + 1);
    const ScreenPatch patch = Patch(before);
    EXPECT_TRUE(IsWholeScreen(patch));
    ASSERT_TRUE(pictures::Draw(shown, patch.png, RectsOf(patch)));
    EXPECT_TRUE(shown == skv::testing::ScreenPixels());
}

TEST(ScreenJson, CarriesThePatchAsBase64WithItsRectangles) {
    struct Case {
        std::string png;
        const char* base64;
    };
    // Three, two and one bytes need no, one and two padding signs. The last case needs its
    // explicit length because it begins with a zero byte, and its encoding uses both "/" and "+".
    const Case cases[] = {{"Man", "TWFu"}, {"Ma", "TWE="}, {"M", "TQ=="}, {std::string("\x00\xff\xfe\x01", 4), "AP/+AQ=="}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base64);
        ScreenPatch patch;
        patch.frame = 42;
        patch.changed.Add({10, 20, 40, 25});
        patch.changed.Add({0, 300, 240, 320});
        patch.png = c.png;
        std::string out;
        skv::metrics::AppendScreenJson(out, {}, patch.frame, &patch);
        EXPECT_NE(out.find("\"frame\":42,"), std::string::npos) << out;
        // Rectangles are sent as left, top, width and height, so {10, 20, 40, 25} becomes
        // 10,20,30,5. The two are too far apart to be joined.
        EXPECT_NE(out.find("\"patch\":{\"rects\":[10,20,30,5,0,300,240,20],\"png\":\"" + std::string(c.base64) + "\"}}"),
                  std::string::npos)
            << out;
    }
    // Nothing changed: no patch.
    std::string out;
    // The patch is passed but has no rectangles and no picture, and the key must then be absent
    // rather than empty.
    ScreenPatch still;
    still.frame = 42;
    skv::metrics::AppendScreenJson(out, {}, still.frame, &still);
    EXPECT_EQ(out.find("patch"), std::string::npos) << out;
}

// A file that cannot be opened gives an empty string, which the caller's search for its entry then
// reports as a failure.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every field a label has in the answer is named where the answer is described: the fleets
// guide's table and the manual page.
TEST(ScreenJson, EachLabelFieldIsNamedInTheGuideAndTheManual) {
    skv::labels::ShownLabel label;
    label.id = 7;
    label.rect = {0, 80, 240, 100};
    label.text = u"Normal";
    std::string out;
    skv::metrics::AppendScreenJson(out, std::vector<skv::labels::ShownLabel>{label}, 1);
    const std::size_t begin = out.find("\"labels\":[{");
    ASSERT_NE(begin, std::string::npos) << out;
    // Cutting at the first closing brace works because the label holds no nested object and its
    // text has no brace.
    const std::string object = out.substr(begin, out.find('}', begin) - begin);
    std::vector<std::string> keys;
    // Each key but the first follows a comma, so the search is for a comma and a quote, starting
    // at the opening brace at offset 10. The key runs from two characters on to the next quote.
    // The first key follows the brace instead, which is why "id" is added by hand.
    for (std::size_t at = object.find(",\"", 10); at != std::string::npos; at = object.find(",\"", at + 1))
        keys.push_back(object.substr(at + 2, object.find('"', at + 2) - at - 2));
    keys.push_back("id");
    // Guards the loop below, which would pass having checked next to nothing if the keys were cut
    // out wrongly.
    ASSERT_GE(keys.size(), 8u) << object;

    const std::string guide = Slurp(SKV_SOURCE_DIR "/docs/fleets.md");
    const std::size_t row = guide.find("| `/screen.json` |");
    ASSERT_NE(row, std::string::npos);
    const std::string guideRow = guide.substr(row, guide.find('\n', row) - row);
    const std::string manual = Slurp(SKV_SOURCE_DIR "/dist/skelvorin.1");
    const std::size_t entry = manual.find(".B /screen.json\n");
    ASSERT_NE(entry, std::string::npos);
    // The entry ends at the next .TP, or at the end of the page if none follows.
    const std::string manualEntry = manual.substr(entry, manual.find(".TP", entry) - entry);
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_NE(guideRow.find("`" + key + "`"), std::string::npos) << guideRow;
        // .B key, .BR key , or a key in a parenthesised list of them.
        bool named = false;
        // Each form includes the character after the key, so a short key is not found as the
        // beginning of a longer one.
        for (const std::string& form : {".B " + key + "\n", ".BR " + key + " ", ".RB ( " + key + " ", "(" + key + ", "})
            named = named || manualEntry.find(form) != std::string::npos;
        EXPECT_TRUE(named) << manualEntry;
    }
}

}  // namespace
