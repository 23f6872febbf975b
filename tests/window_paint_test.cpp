// Painting: lazy repaints of labels, colours asked of the parent at the moment of painting, the
// class brush behind everything, text placement and clipping, and windows above others.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "data/resources_test_ids.h"
#include "dialog_testing.h"
#include "gdi_testing.h"
#include "platform.h"
#include "platform_testing.h"
#include "window_testing.h"

namespace {

// Icon of an SS_ICON control.
constexpr UINT STM_SETICON_ = 0x0170;
constexpr UINT STM_GETICON_ = 0x0171;

// Screen pixels here are 0xRRGGBB, while a COLORREF keeps red in its lowest byte. RGB(0, 0, 0x80)
// is therefore 0x800000 as a COLORREF and 0x000080 as a pixel, and the two forms must not be
// compared directly.
constexpr std::uint32_t kNavy = 0x000080;  // the parent's class brush, as a screen pixel
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kOlive = 0x808000;  // a window laid over the others
constexpr int kTop = 26;                    // the work area starts below the navigation bar

// The tests take differences of these counts instead of fixed totals, because the number of paints
// before a baseline is not pinned down.
std::map<int, int> g_colorRequests;   // WM_CTLCOLORSTATIC per control id
// ParentProc reads this map when the message arrives, so changing an entry repaints nothing by
// itself. The new colour shows at the label's next paint.
std::map<int, COLORREF> g_textColor;  // the colour the parent hands out, per id
std::vector<WPARAM> g_commands;

// Answers both the labels' requests for colours and the commands sent to the main window. The two
// cases record what arrived in the globals above, which the tests read after dispatching messages.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CTLCOLORSTATIC: {
        int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        ++g_colorRequests[id];
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, RGB(0, 0, 0));
        // The count check comes first because operator[] would insert a zero for an unknown id,
        // and zero is black: the label's text would vanish into its black background. Ids without
        // an entry get white.
        SetTextColor(dc, g_textColor.count(id) ? g_textColor[id] : RGB(255, 255, 255));
        // The returned brush fills the label's background. Black, unlike the parent's navy, lets a
        // test tell the label's rectangle from the window around it. A stock brush also needs no
        // deletion, though this line runs for each request.
        return reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
    }
    case WM_COMMAND:
        // The whole wParam is kept, so comparing it with IDOK also requires a notification code of
        // zero in the high word.
        g_commands.push_back(wParam);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Creates the font on the first call and shares it between all labels. It lives until the process
// ends, because WM_SETFONT does not hand ownership to the control. The positive height of 20 asks
// for a cell height, which is why rectangles 20 rows high hold one line.
HFONT LabelFont() {
    static HFONT font = [] {
        LOGFONTW lf{};
        lf.lfHeight = 20;
        lf.lfWeight = FW_BOLD;
        lf.lfPitchAndFamily = FF_SWISS;
        return CreateFontIndirectW(&lf);
    }();
    return font;
}

// A class name can be registered once per process, while SetUp runs for each test. The static
// result makes the lambda run once, and later calls assert the remembered outcome.
void RegisterOnce() {
    static bool done = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        // Once the class is registered, its background brush belongs to the system and must not be
        // deleted here.
        wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 0x80));
        wc.lpszClassName = u"PaintParent";
        WNDCLASSW over{};
        over.lpfnWndProc = DefWindowProcW;
        over.hbrBackground = CreateSolidBrush(RGB(0x80, 0x80, 0));
        over.lpszClassName = u"PaintOver";
        return RegisterClassW(&wc) != 0 && RegisterClassW(&over) != 0;
    }();
    ASSERT_TRUE(done);
}

// Counts exact matches. Right and bottom are exclusive, so a 20 by 20 rectangle that is completely
// filled gives 400.
int CountOf(const RECT& region, std::uint32_t pixel) {
    int n = 0;
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x) n += skv::testing::ScreenPixel(x, y) == pixel;
    return n;
}

// Moves a rectangle from the parent's client coordinates to the screen by adding the bar's height.
// {20, 40, 220, 70} becomes {20, 66, 220, 96}. Nothing is added horizontally because the parent
// starts at the left edge of the screen.
RECT Screen(const RECT& client) { return RECT{client.left, client.top + kTop, client.right, client.bottom + kTop}; }

// Gives each test a fresh parent window that covers the work area, with the recorded state emptied
// first. Labels are children of that window, so tests that create only children need no cleanup of
// their own. Pixels are read back from the shared screen, which is why messages must be dispatched
// before most checks.
class Painting : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterOnce();
        // The records are cleared before the window exists, so that whatever arrives during its
        // creation already counts for this test.
        g_colorRequests.clear();
        g_textColor.clear();
        g_commands.clear();
        parent_ = CreateWindowExW(0, u"PaintParent", u"Panel", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(parent_);
        // Handles what the destruction left in the queue, so that it does not run in the middle of
        // the next test.
        skv::testing::DispatchPending();
    }
    HWND Label(int id, const RECT& r, DWORD style, const char16_t* text) {
        // For a child window the menu parameter carries the control id, which SetDlgItemTextW and
        // GetDlgCtrlID use later. The rectangle's right and bottom edges are turned into a width
        // and a height.
        HWND h = CreateWindowExW(0, u"STATIC", text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, parent_, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)),
                                 nullptr, nullptr);
        // FALSE asks for no immediate redraw. The label has not been painted yet at this point, so
        // its first paint already uses this font.
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(LabelFont()), FALSE);
        return h;
    }
    // Every pixel of the region is black or a shade of `color` over black.
    static bool OnlyShadesOf(const RECT& region, std::uint32_t color, int* strong) {
        *strong = 0;
        for (int y = region.top; y < region.bottom; ++y)
            for (int x = region.left; x < region.right; ++x) {
                std::uint32_t p = skv::testing::ScreenPixel(x, y);
                // Only channels that are zero in the wanted colour are tested, with a tolerance of
                // 8. For 0xFF0000 a smoothed edge such as 0x7F0000 passes, while 0x00FF00 fails on
                // its green channel.
                for (int shift : {16, 8, 0})
                    if (((color >> shift) & 0xFF) == 0 && ((p >> shift) & 0xFF) > 0x08) return false;
                // An entirely black region would pass the shade test, so callers also look at this
                // count of full-strength pixels to know that text was drawn. After an early return
                // it covers just the pixels seen so far.
                if (p == color) ++*strong;
            }
        return true;
    }
    HWND parent_ = nullptr;
};

TEST_F(Painting, ALabelPaintsOnceLaterInTheColourItHasThen) {
    const RECT clock{20, 40, 220, 70};
    const RECT other{20, 100, 220, 130};
    HWND label = Label(1, clock, SS_LEFT, u"");
    Label(2, other, SS_LEFT, u"keep");
    skv::testing::DispatchPending();
    // Baselines for both labels. The checks below are relative to them, so extra paints during
    // creation do no harm.
    int paintedBefore = g_colorRequests[1];
    int otherBefore = g_colorRequests[2];
    ASSERT_GE(paintedBefore, 1);

    char path[] = "/tmp/window_paint_XXXXXX";
    // mkstemp replaces the X's in the array and creates the file. The descriptor is closed because
    // the trace is opened by path.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(skv::testing::TraceTo(path));

    // Text, then colour, while the thread is busy: nothing is drawn yet.
    g_textColor[1] = RGB(0, 255, 0);
    // The colour is green when the text changes and red afterwards. A paint made at the time of
    // the change would leave green pixels, which the shade check for red below would reject.
    SetDlgItemTextW(parent_, 1, u"88:88");
    g_textColor[1] = RGB(255, 0, 0);
    EXPECT_EQ(g_colorRequests[1], paintedBefore);
    // FindInk counts the pixels that differ from the background passed to it, so zero means the
    // label is still completely black.
    EXPECT_EQ(skv::testing::FindInk(Screen(clock), kBlack).count, 0);

    skv::testing::DispatchPending();
    skv::testing::StopTrace();
    EXPECT_EQ(g_colorRequests[1], paintedBefore + 1) << "one paint for both changes";
    EXPECT_EQ(g_colorRequests[2], otherBefore) << "a label whose text did not change is not repainted";
    int strong = 0;
    EXPECT_TRUE(OnlyShadesOf(Screen(clock), 0xFF0000, &strong)) << "drawn in the colour of the moment of painting";
    EXPECT_GT(strong, 20);

    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    // The handle is written in decimal and the colours as RRGGBB, not in COLORREF order. The event
    // is searched for as a substring, so other events may stand before or after it.
    std::string expected = "{\"ev\":\"paint\",\"hwnd\":" + std::to_string(reinterpret_cast<std::uintptr_t>(label)) +
                           ",\"id\":1,\"text\":\"88:88\",\"fg\":\"FF0000\",\"bg\":\"000000\",\"lines\":1,\"clipped\":false}";
    EXPECT_NE(all.find(expected), std::string::npos) << all;

    // UpdateWindow paints at once.
    g_textColor[1] = RGB(0, 0, 255);
    SetDlgItemTextW(parent_, 1, u"12:34");
    // No messages are dispatched between this call and the checks, so the request count and the
    // blue pixels can come only from a paint made inside UpdateWindow.
    UpdateWindow(label);
    EXPECT_EQ(g_colorRequests[1], paintedBefore + 2);
    EXPECT_TRUE(OnlyShadesOf(Screen(clock), 0x0000FF, &strong));
    EXPECT_GT(strong, 20);
}

// The paint event tells how the text laid out; a text that would lose its end to the label's edge
// is drawn a little smaller when that keeps all of it, and only then.
TEST_F(Painting, ALabelReportsItsLayoutAndShrinksOnlyToKeepItsText) {
    struct Case {
        const char* name;
        RECT rect;
        DWORD style;
        const char16_t* text;
        int lines;
        bool clipped;
        int minInkWidth;  // of the text as drawn
    };
    // The rectangles do not overlap, so all labels can be on the screen together. Three lines of
    // the 20-high font need about 60 rows: they fit in the 70 rows of the fourth case and not in
    // the 40 of the fifth, which still reports three lines but as clipped.
    const Case cases[] = {
        {"fits", {0, 0, 240, 20}, SS_CENTER, u"Doing fixes", 1, false, 90},
        // At its own size it wraps, and the line with the number falls below the label.
        {"a little too wide", {0, 20, 240, 40}, SS_CENTER, u" Manual Holdover (604800 s)", 1, false, 200},
        {"far too wide", {0, 40, 100, 60}, SS_LEFT, u"Supercalifragilistic", 1, true, 95},
        {"lines that fit", {0, 60, 240, 130}, SS_LEFT, u"one\ntwo\nthree", 3, false, 20},
        {"lines that do not", {0, 140, 240, 180}, SS_LEFT, u"one\ntwo\nthree", 3, true, 20},
    };
    char path[] = "/tmp/window_paint_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(skv::testing::TraceTo(path));
    // Ids are given out in table order from 10. The second loop restarts at 10 and walks the same
    // table, which is how each trace line finds its case.
    int id = 10;
    for (const Case& c : cases) Label(id++, c.rect, c.style, c.text);
    skv::testing::DispatchPending();
    skv::testing::StopTrace();
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);

    id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string key = "\"id\":" + std::to_string(id++) + ",";
        // Taking the last event with this id judges the final layout if the label was painted more
        // than once. The comma in the key keeps an id from matching a longer one that begins with
        // the same digits.
        std::size_t at = all.rfind(key);
        ASSERT_NE(at, std::string::npos) << all;
        std::string line = all.substr(at, all.find('\n', at) - at);
        EXPECT_NE(line.find("\"lines\":" + std::to_string(c.lines) + ",\"clipped\":" + (c.clipped ? "true" : "false")),
                  std::string::npos)
            << line;
        auto ink = skv::testing::FindInk(Screen(c.rect), kBlack);
        // The width of the drawn text guards against shrinking too far. The holdover text must
        // still span 200 of its 240 columns, and the far too wide one must reach nearly across its
        // 100.
        EXPECT_GE(ink.bounds.right - ink.bounds.left, c.minInkWidth);
    }
}

// A window that fills whatever it is asked to paint with the colour of the moment.
std::vector<RECT> g_painted;
// A change here invalidates nothing; FillingProc picks the value up at its next WM_PAINT.
COLORREF g_fill = RGB(0, 255, 0);

LRESULT CALLBACK FillingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Claims the background as erased without drawing, so every new pixel in this window comes
    // from the WM_PAINT code below.
    if (message == WM_ERASEBKGND) return 1;
    if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // Keeps the bounding rectangle of the area to repaint, in client coordinates. The size of the
    // vector is also the number of paints.
    g_painted.push_back(ps.rcPaint);
    RECT all;
    GetClientRect(hwnd, &all);
    HBRUSH brush = CreateSolidBrush(g_fill);
    // The fill covers the whole client area, but the DC from BeginPaint is clipped to the
    // invalidated part. Only pixels that really were due for repainting take the new colour.
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    return 0;
}

TEST_F(Painting, TwoInvalidationsBeforeOnePaintAreBothPainted) {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = FillingProc;
        wc.lpszClassName = u"PaintFilling";
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    HWND child = CreateWindowExW(0, u"PaintFilling", u"", WS_CHILD | WS_VISIBLE, 0, 40, 240, 100, parent_, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    skv::testing::DispatchPending();
    // Forgets the first paint, which filled the window green, so that the record holds just what
    // the two invalidations cause.
    g_painted.clear();

    const RECT first{10, 10, 30, 30}, second{100, 50, 120, 70};
    g_fill = RGB(255, 0, 0);
    InvalidateRect(child, &first, FALSE);
    InvalidateRect(child, &second, FALSE);
    skv::testing::DispatchPending();
    ASSERT_EQ(g_painted.size(), 1u) << "one paint for both";
    const RECT& got = g_painted[0];
    // The paint rectangle has to enclose both areas, which here means at least {10, 10, 120, 70}.
    // Keeping only the later rectangle would fail on the left and top edges.
    EXPECT_TRUE(got.left <= first.left && got.top <= first.top && got.right >= second.right && got.bottom >= second.bottom)
        << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    // The child sits 40 rows down in its parent, so its offset is added to the bar's height. The
    // first rectangle's rows 10 to 30 become screen rows 76 to 96.
    auto onScreen = [](const RECT& r) { return RECT{r.left, r.top + kTop + 40, r.right, r.bottom + kTop + 40}; };
    EXPECT_EQ(CountOf(onScreen(first), 0xFF0000), 400) << "the first invalidation is painted too";
    EXPECT_EQ(CountOf(onScreen(second), 0xFF0000), 400);
    // Restores the starting colour. If the tests are repeated in one process, a first paint
    // already in red would make the pixel counts above pass without any invalidation.
    g_fill = RGB(0, 255, 0);
}

TEST_F(Painting, TheWindowBehindTheLabelsIsItsClassBrush) {
    Label(1, RECT{20, 40, 220, 70}, SS_CENTER, u"x");
    skv::testing::DispatchPending();
    // These are screen coordinates: the first pixel under the bar, the last pixel of the 240 by
    // 320 screen, a point left of the label in one of its rows, and a point below it.
    for (POINT p : {POINT{0, kTop}, POINT{239, 319}, POINT{10, 50 + kTop}, POINT{120, 200}})
        EXPECT_EQ(skv::testing::ScreenPixel(p.x, p.y), kNavy) << p.x << "," << p.y;
    // One pixel inside the label's corner, far from the centred letter, so the background is what
    // gets tested.
    EXPECT_EQ(skv::testing::ScreenPixel(21, 41 + kTop), kBlack) << "the label fills itself with its parent's brush";
}

TEST_F(Painting, TextIsPlacedByStyleAndNeverLeavesItsControl) {
    struct Case {
        const char* what;
        DWORD style;
        const char16_t* text;
        RECT rect;
        bool centred;
        bool severalLines;
    };
    const Case cases[] = {
        {"centred", SS_CENTER, u"ab", {0, 20, 240, 50}, true, false},
        {"left", SS_LEFT, u"ab", {30, 20, 240, 50}, false, false},
        {"left, wrapped at spaces", SS_LEFT, u"word word word word", {30, 20, 100, 120}, false, true},
        {"line feeds break lines", SS_LEFT, u"A\nB", {30, 20, 200, 120}, false, true},
        {"too long for its box", SS_LEFT, u"WWWWWWWWWWWWWWWWWWWWWWWW", {100, 150, 140, 165}, false, false},
        {"too tall for its box", SS_CENTER, u"W\nW\nW\nW\nW", {100, 150, 140, 175}, true, false},
    };
    int id = 10;
    for (const Case& c : cases) {
        // The cases reuse the same part of the screen, so each label is created, checked and
        // destroyed before the next one.
        HWND label = Label(++id, c.rect, c.style, c.text);
        skv::testing::DispatchPending();
        RECT r = Screen(c.rect);
        auto ink = skv::testing::FindInk(r, kBlack);
        ASSERT_GT(ink.count, 0) << c.what;
        if (c.centred) {
            // Centred text leaves equal margins on both sides. Three pixels of difference are
            // allowed for rounding and for the shapes of the letters.
            EXPECT_NEAR(ink.bounds.left - r.left, r.right - ink.bounds.right, 3) << c.what;
        } else {
            EXPECT_LE(ink.bounds.left - r.left, 3) << c.what;
        }
        if (c.severalLines) {
            // One line of the 20-high font cannot be more than 30 rows tall, so passing this
            // proves a second line.
            EXPECT_GT(ink.bounds.bottom - ink.bounds.top, 30) << c.what;
        }
        // Around the control the parent's brush is untouched.
        const RECT around[] = {{r.left - 20, r.top - 10, r.right + 20, r.top},
                               {r.left - 20, r.bottom, r.right + 20, r.bottom + 10},
                               {r.left - 20, r.top, r.left, r.bottom},
                               {r.right, r.top, r.right + 20, r.bottom}};
        for (const RECT& band : around) {
            // Bands are cut to the work area, since they may reach past the screen or into the
            // bar. The first case spans the full width, so its left band {-20, 46, 0, 76} becomes
            // empty and is skipped. LONG is spelled out because std::max and std::min need both
            // arguments to have one type.
            RECT clipped{std::max<LONG>(band.left, 0), std::max<LONG>(band.top, kTop), std::min<LONG>(band.right, 240),
                         std::min<LONG>(band.bottom, 320)};
            if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) continue;
            EXPECT_EQ(skv::testing::FindInk(clipped, kNavy).count, 0) << c.what;
        }
        // Removing the label and dispatching lets the parent fill the place with navy again, which
        // the next case's bands depend on.
        DestroyWindow(label);
        skv::testing::DispatchPending();
    }
}

TEST_F(Painting, AWindowAboveIsNotPaintedOverAndWhatItCoveredComesBack) {
    const RECT rect{20, 100, 220, 130};
    Label(1, rect, SS_CENTER, u"");
    skv::testing::DispatchPending();
    // A popup is placed in screen coordinates, so kTop is added by hand. It covers rows 106 to
    // 186, and with them the whole label at rows 126 to 156.
    HWND over = CreateWindowExW(0, u"PaintOver", u"Over", WS_VISIBLE | WS_POPUP, 0, 80 + kTop, 240, 80, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(over, nullptr);
    skv::testing::DispatchPending();
    RECT covered = Screen(rect);
    EXPECT_EQ(skv::testing::FindInk(covered, kOlive).count, 0);

    SetDlgItemTextW(parent_, 1, u"under");
    skv::testing::DispatchPending();
    EXPECT_EQ(skv::testing::FindInk(covered, kOlive).count, 0) << "the label under the window does not show through";

    DestroyWindow(over);
    skv::testing::DispatchPending();
    EXPECT_EQ(CountOf(covered, kOlive), 0) << "nothing of the window is left";
    EXPECT_GT(skv::testing::FindInk(covered, kBlack).count, 0) << "the label repaints once uncovered";
    // This point lies inside the area the popup covered but left of the label, so only the parent
    // can have restored it.
    EXPECT_EQ(skv::testing::ScreenPixel(5, 90 + kTop), kNavy) << "and so does its parent";
}

// A box in the middle of a window leaves it visible on all four sides: every side paints, as
// does a label whose middle the box covers.
TEST_F(Painting, AroundASmallerWindowAboveEverySidePaints) {
    const RECT rect{0, 120, 240, 140};
    Label(1, rect, SS_CENTER, u"");
    // The box covers client columns 60 to 180 and rows 100 to 180. The label runs the full width
    // at rows 120 to 140, leaving 60 columns visible on either side.
    HWND over = CreateWindowExW(0, u"PaintOver", u"Over", WS_VISIBLE | WS_POPUP, 60, 100 + kTop, 120, 80, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(over, nullptr);
    // White appears in none of the expected results, so each colour found below must have been
    // painted after this call and cannot be left from an earlier one.
    skv::testing::ClearScreen(0xFFFFFF);
    InvalidateRect(parent_, nullptr, TRUE);
    SetDlgItemTextW(parent_, 1, u"left side and the right side");
    skv::testing::DispatchPending();
    struct Side {
        const char* name;
        POINT at;  // client
    };
    // The left and right points use row 105, which is beside the box but above the label, so they
    // show the parent's own brush.
    for (const Side& side : {Side{"above", {120, 50}}, Side{"below", {120, 250}}, Side{"left", {20, 105}},
                             Side{"right", {220, 105}}})
        EXPECT_EQ(skv::testing::ScreenPixel(side.at.x, side.at.y + kTop), kNavy) << side.name;
    EXPECT_EQ(skv::testing::ScreenPixel(120, 140 + kTop), kOlive) << "the box itself is not painted over";
    EXPECT_GT(skv::testing::FindInk(Screen(RECT{0, 120, 60, 140}), kBlack).count, 0) << "the label left of the box";
    EXPECT_GT(skv::testing::FindInk(Screen(RECT{180, 120, 240, 140}), kBlack).count, 0) << "and right of it";
    // The box is a top-level window without an owner. Destroying the parent in TearDown would not
    // remove it, and it would stay above the next test's window.
    DestroyWindow(over);
    skv::testing::DispatchPending();
}

TEST_F(Painting, AnIconControlShowsTheIconItIsGiven) {
    // A window text that starts with 0xFFFF names a resource by the number that follows it,
    // instead of being text to show.
    const WCHAR byOrdinal[] = {0xFFFF, IDI_TWO_SIZES, 0};
    HWND icon = CreateWindowExW(0, u"STATIC", byOrdinal, WS_CHILD | WS_VISIBLE | SS_ICON, 40, 60, 48, 48, parent_,
                                reinterpret_cast<HMENU>(5), nullptr, nullptr);
    ASSERT_NE(icon, nullptr);
    skv::testing::DispatchPending();
    const RECT area = Screen(RECT{40, 60, 88, 108});
    // The control is 48 wide and the icon 32, so this is the strip of 16 columns to the right of
    // the icon. It must stay the colour of the brush.
    const RECT beyond = Screen(RECT{40 + 32, 60, 88, 108});
    HICON shown = reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON_, 0, 0));
    EXPECT_NE(shown, nullptr) << "named by ordinal in the creation text";
    EXPECT_GT(skv::testing::FindInk(area, kBlack).count, 0);
    EXPECT_EQ(skv::testing::FindInk(beyond, kBlack).count, 0) << "drawn at its own size from the corner";

    // STM_SETICON returns the icon it replaces, so passing null both clears the control and
    // confirms which icon it held.
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(icon, STM_SETICON_, 0, 0)), shown);
    skv::testing::DispatchPending();
    EXPECT_EQ(skv::testing::FindInk(area, kBlack).count, 0) << "no icon: only the brush";

    SendMessageW(icon, STM_SETICON_, reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TWO_SIZES))), 0);
    skv::testing::DispatchPending();
    EXPECT_GT(skv::testing::FindInk(area, kBlack).count, 0);
}

TEST_F(Painting, TheNavigationBarShowsTheTitleInFrontAndItsOkButton) {
    const RECT okButton{240 - 38, 3, 240 - 4, 23};
    SetWindowTextW(parent_, u"Front");
    skv::testing::DispatchPending();
    // The bar's colour is sampled from its corner, not written down here, so the button checks do
    // not depend on a particular shade.
    const std::uint32_t bar = skv::testing::ScreenPixel(1, 1);
    // Only the left half is searched, which keeps white pixels of the ok button at the right end
    // out of the count.
    EXPECT_GT(CountOf(RECT{0, 0, 120, kTop}, 0xFFFFFF), 10) << "the title, in white";
    EXPECT_EQ(skv::testing::FindInk(okButton, bar).count, 0) << "no ok button unless asked for";
    EXPECT_FALSE(skv::testing::PressNavigationBarOk());

    SHINITDLGINFO info{SHIDIM_FLAGS, parent_, SHIDIF_DONEBUTTON};
    SHInitDialog(&info);
    skv::testing::DispatchPending();
    EXPECT_GT(skv::testing::FindInk(okButton, bar).count, 200) << "the ok button";
    EXPECT_TRUE(skv::testing::PressNavigationBarOk());
    skv::testing::DispatchPending();
    // Equality with a one-element vector means that the press produced exactly one command, and
    // that the refused press before the button existed produced none.
    EXPECT_EQ(g_commands, std::vector<WPARAM>{IDOK});

    SetWindowTextW(parent_, u"");
    skv::testing::DispatchPending();
    EXPECT_EQ(CountOf(RECT{0, 0, 120, kTop}, 0xFFFFFF), 0) << "a title change redraws the bar";
}

TEST_F(Painting, AChildIsClippedToItsParent) {
    // A panel inside the window, and a label hanging over the panel's left and bottom edges.
    HWND panel = CreateWindowExW(0, u"PaintOver", u"", WS_CHILD | WS_VISIBLE, 60, 100, 120, 60, parent_, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(panel, nullptr);
    // In the parent's coordinates this label covers columns 30 to 230 and rows 140 to 180, of
    // which the panel leaves columns 60 to 180 and rows 140 to 160. The panel's procedure is
    // DefWindowProcW, so the label does not get ParentProc's colours.
    CreateWindowExW(0, u"STATIC", u"WWWWWWWWWWWWWWWW", WS_CHILD | WS_VISIBLE, -30, 40, 200, 40, panel,
                    reinterpret_cast<HMENU>(3), nullptr, nullptr);
    skv::testing::DispatchPending();
    const RECT inside = Screen(RECT{60, 140, 180, 160});
    EXPECT_GT(CountOf(inside, kBlack), 0) << "the label shows inside the panel";
    const RECT left = Screen(RECT{30, 140, 60, 180});
    const RECT below = Screen(RECT{60, 160, 180, 180});
    // Zero ink against navy means that every pixel of the strip still shows the main window's
    // brush.
    EXPECT_EQ(skv::testing::FindInk(left, kNavy).count, 0);
    EXPECT_EQ(skv::testing::FindInk(below, kNavy).count, 0);
}

}  // namespace
