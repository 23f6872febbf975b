// The terminal's picture of the screen: colours a terminal can show, the cells the picture and
// the labels' texts land in, and what typed bytes mean.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/cells.h"

namespace cells = skv::display::cells;
using skv::gdi::Framebuffer;

namespace {

TEST(TerminalColors, NearestOfWhatTheTerminalHas) {
    struct Case {
        std::uint32_t pixel;
        int basic;
        int palette;
    };
    const Case cases[] = {
        {0x000000, 0, 16},
        {0xFFFFFF, 7, 231},
        {0xFF0000, 1, 196},
        {0x00A000, 2, 34},
        {0x103070, 4, 23},   // a dark navy keeps its hue rather than turning black
        {0xE0E000, 3, 184},
        {0x00E0E0, 6, 44},
        {0x5F87AF, 6, 67},   // exactly a cube entry
        {0x808080, 7, 244},  // greys go to the grey ramp, which is finer than the cube
        {0x404040, 0, 238},
        {0xF0F0F0, 7, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixel);
        EXPECT_EQ(cells::NearestBasic(c.pixel), c.basic);
        EXPECT_EQ(cells::Nearest256(c.pixel), c.palette);
        EXPECT_EQ(cells::TerminalColor(c.pixel, cells::Depth::Basic), c.basic);
        EXPECT_EQ(cells::TerminalColor(c.pixel, cells::Depth::Palette256), c.palette);
        EXPECT_EQ(cells::TerminalColor(c.pixel, cells::Depth::Direct), static_cast<int>(c.pixel));
        EXPECT_EQ(cells::TerminalColor(c.pixel, cells::Depth::None), -1);
    }
}

TEST(TerminalColors, DepthFromTheColourCount) {
    EXPECT_EQ(cells::DepthFor(-1), cells::Depth::None);
    EXPECT_EQ(cells::DepthFor(0), cells::Depth::None);
    EXPECT_EQ(cells::DepthFor(8), cells::Depth::Basic);
    EXPECT_EQ(cells::DepthFor(88), cells::Depth::Basic);
    EXPECT_EQ(cells::DepthFor(256), cells::Depth::Palette256);
    EXPECT_EQ(cells::DepthFor(0x1000000), cells::Depth::Direct);
}

// A screen of one colour with a few rectangles painted in.
class CellLayout : public ::testing::Test {
protected:
    void SetUp() override { Fill(RECT{0, 0, 240, 320}, kWhite); }
    void Fill(const RECT& r, std::uint32_t pixel) {
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) screen_->Row(y)[x] = pixel;
    }
    std::vector<cells::Cell> Lay(const std::vector<cells::Label>& labels, int cols, int rows) {
        std::vector<cells::Cell> out(static_cast<std::size_t>(cols) * rows);
        cells::Layout(*screen_, labels, cols, rows, out.data());
        cols_ = cols;
        out_ = out;
        return out;
    }
    // The characters of one row.
    std::u32string Text(int row) const {
        std::u32string s;
        for (int c = 0; c < cols_; ++c) s += out_[static_cast<std::size_t>(row) * cols_ + c].ch;
        return s;
    }
    const cells::Cell& At(int row, int col) const { return out_[static_cast<std::size_t>(row) * cols_ + col]; }

    static cells::Label Label(RECT r, std::u16string_view text) {
        cells::Label l;
        l.whole = l.visible = r;
        l.text = text;
        l.fg = kInk;
        l.bg = kPaper;
        return l;
    }

    static constexpr std::uint32_t kWhite = 0xFFFFFF;
    static constexpr std::uint32_t kInk = 0x00FFFF;
    static constexpr std::uint32_t kPaper = 0x000080;
    std::unique_ptr<Framebuffer> screen_ = std::make_unique<Framebuffer>();
    std::vector<cells::Cell> out_;
    int cols_ = 0;
};

TEST_F(CellLayout, PictureIsSampledTwoPixelRowsACell) {
    // Four rows of 80 pixels: each cell's halves are 40 pixels apart.
    Fill(RECT{0, 0, 240, 40}, 0xFF0000);
    Fill(RECT{0, 40, 240, 80}, 0x00FF00);
    Fill(RECT{120, 160, 240, 240}, 0x0000FF);
    Lay({}, 2, 4);
    EXPECT_EQ(At(0, 0), (cells::Cell{cells::kUpperHalf, 0xFF0000, 0x00FF00}));
    EXPECT_EQ(At(0, 1), At(0, 0));
    EXPECT_EQ(At(1, 0), (cells::Cell{U' ', kWhite, kWhite})) << "a cell of one colour needs no glyph";
    EXPECT_EQ(At(2, 0), (cells::Cell{U' ', kWhite, kWhite}));
    EXPECT_EQ(At(2, 1), (cells::Cell{U' ', 0x0000FF, 0x0000FF}));
}

TEST_F(CellLayout, LabelTextLandsInItsCellsInItsColours) {
    // 24 x 20 cells: ten pixels a column, sixteen a row.
    Fill(RECT{0, 0, 240, 320}, 0x202020);
    Lay({Label(RECT{50, 160, 150, 176}, u"Lock 42")}, 24, 20);
    EXPECT_EQ(Text(10).substr(5, 10), U"Lock 42   ");
    EXPECT_EQ(At(10, 5), (cells::Cell{U'L', kInk, kPaper}));
    EXPECT_EQ(At(10, 14), (cells::Cell{U' ', kInk, kPaper})) << "the rest of the label is its background";
    EXPECT_EQ(At(10, 15).bg, 0x202020u) << "outside the label the picture shows";
    EXPECT_EQ(At(9, 5).bg, 0x202020u);
    EXPECT_EQ(At(11, 5).bg, 0x202020u);
}

TEST_F(CellLayout, TextIsAlignedWrappedAndBrokenAsTheLabelAsks) {
    struct Case {
        const char* name;
        RECT rect;
        std::u16string_view text;
        cells::Align align;
        bool wrap;
        std::vector<std::u32string> rows;  // the label's cells, row by row
    };
    const Case cases[] = {
        {"left", {0, 0, 100, 16}, u"abc", cells::Align::Left, true, {U"abc       "}},
        {"centred", {0, 0, 100, 16}, u"abc", cells::Align::Center, true, {U"   abc    "}},
        {"right", {0, 0, 100, 16}, u"abc", cells::Align::Right, true, {U"       abc"}},
        {"words wrap", {0, 0, 100, 48}, u"one two three four", cells::Align::Left, true,
         {U"one two   ", U"three four", U"          "}},
        {"wrapped lines centred", {0, 0, 100, 32}, u"one two three", cells::Align::Center, true, {U" one two  ", U"  three   "}},
        {"more text than rows is cut", {0, 0, 100, 32}, u"aa bb cc dd ee ff", cells::Align::Left, true, {U"aa bb cc  ", U"dd ee ff  "}},
        {"a word longer than the line", {0, 0, 100, 32}, u"abcdefghijklm", cells::Align::Left, true, {U"abcdefghij", U"klm       "}},
        {"line feeds break", {0, 0, 100, 48}, u"a\r\nb\n\nc", cells::Align::Left, true, {U"a         ", U"b         ", U"          "}},
        {"one line unwrapped", {0, 0, 100, 32}, u"one two three four", cells::Align::Left, false, {U"one two th", U"          "}},
        {"a label thinner than a row still shows", {0, 2, 100, 6}, u"x", cells::Align::Left, true, {U"x         "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cells::Label label = Label(c.rect, c.text);
        label.align = c.align;
        label.wrap = c.wrap;
        Lay({label}, 24, 20);
        for (std::size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(Text(static_cast<int>(r)).substr(0, 10), c.rows[r]) << "row " << r;
        EXPECT_EQ(At(static_cast<int>(c.rows.size()), 0).bg, kWhite) << "nothing below the label";
    }
}

TEST_F(CellLayout, MnemonicMarksAndCharactersBeyondTheBasicPlane) {
    struct Case {
        std::u16string_view text;
        bool prefix;
        std::u32string shown;
    };
    const Case cases[] = {
        {u"&File && more", true, U"File & more"},
        {u"&File && more", false, U"&File && more"},
        {u"end&", true, U"end"},
        {u"\u00B0C \U0001F600!", true, U"\u00B0C \U0001F600!"},
        {u"a\tb", true, U"a b"},
    };
    for (const Case& c : cases) {
        cells::Label label = Label(RECT{0, 0, 240, 16}, c.text);
        label.prefix = c.prefix;
        Lay({label}, 24, 20);
        EXPECT_EQ(Text(0).substr(0, c.shown.size() + 1), c.shown + U" ");
    }
}

TEST_F(CellLayout, OnlyTheVisiblePartIsWritten) {
    Fill(RECT{0, 0, 240, 320}, 0x202020);
    cells::Label covered = Label(RECT{0, 0, 240, 32}, u"0123456789abcdefghijklmnopqrstuvwxyzABCDEF");
    covered.visible = RECT{0, 16, 120, 32};  // a window above hides the rest
    cells::Label above = Label(RECT{100, 0, 240, 16}, u"top");
    above.fg = 0xFF0000;
    Lay({covered, above}, 24, 20);
    EXPECT_EQ(At(0, 0).bg, 0x202020u) << "the hidden first row";
    EXPECT_EQ(Text(1).substr(0, 12), U"opqrstuvwxyz") << "the second line, cut where the cover starts";
    EXPECT_EQ(At(1, 12).bg, 0x202020u);
    EXPECT_EQ(Text(0).substr(10, 4), U"top ");
    EXPECT_EQ(At(0, 10).fg, 0xFF0000u);
}

TEST_F(CellLayout, MiddleLabelUsesItsMiddleRowAndLaterLabelsWin) {
    cells::Label bar = Label(RECT{0, 0, 240, 48}, u"Title that is long enough to need wrapping");
    bar.middle = true;
    cells::Label over = Label(RECT{200, 0, 240, 48}, u"ok");
    over.align = cells::Align::Center;
    over.middle = true;
    Lay({bar, over}, 24, 20);
    EXPECT_EQ(Text(0), std::u32string(24, U' '));
    EXPECT_EQ(Text(1), U"Title that is long e ok ");
    EXPECT_EQ(Text(2), std::u32string(24, U' '));
}

TEST_F(CellLayout, LabelsOffTheScreenAndEmptyGridsAreHarmless) {
    Lay({Label(RECT{-500, -500, -400, -400}, u"gone"), Label(RECT{230, 310, 900, 900}, u"edge")}, 24, 20);
    EXPECT_EQ(Text(19).substr(23), U"e");
    std::vector<cells::Label> none;
    cells::Layout(*screen_, none, 0, 0, nullptr);
}

TEST(TerminalKeys, TypedBytesBecomeTheInputsTheyName) {
    struct Case {
        char32_t typed;
        const char* input;  // null: means nothing
    };
    const Case cases[] = {
        {U'\r', "enter"},   {0x1B, "escape"},   {U'\t', "tab"},     {0x7F, "backspace"}, {0x08, "backspace"},
        {U' ', "space"},    {0x01, "ctrl+a"},   {0x11, "ctrl+q"},   {0x1A, "ctrl+z"},    {0x0A, "ctrl+j"},
        {U'a', "a"},        {U'Q', "Q"},        {U'0', "0"},        {U'9', "9"},         {0x00, nullptr},
        {U'#', nullptr},    {0x1C, nullptr},    {U'\u00E9', nullptr}, {0x7E, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.typed));
        std::string input = "stale";
        EXPECT_EQ(cells::KeyInput(c.typed, input), c.input != nullptr);
        if (c.input) {
            EXPECT_EQ(input, c.input);
        }
    }
}

}  // namespace
