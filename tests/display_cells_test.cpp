// The terminal's picture of the screen: colours a terminal can show, the cells the picture and
// the labels' texts land in, and what typed bytes mean.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/cells.h"
#include "display/labels.h"

namespace cells = skv::display::cells;
using skv::gdi::Framebuffer;

namespace {

// Checks the two nearest-colour searches on their own, then that TerminalColor picks among them by
// depth.
TEST(TerminalColors, NearestOfWhatTheTerminalHas) {
    struct Case {
        std::uint32_t pixel;
        int basic;
        int palette;
    };
    // Basic colours are sums of red 1, green 2 and blue 4, so 0xE0E000 is 3. Palette entries from
    // 16 are a 6 x 6 x 6 cube with levels 0, 95, 135, 175, 215 and 255: 0x5F87AF has levels 1, 2
    // and 3, giving 16 + 36 + 12 + 3 = 67. From 232 come greys in steps of ten starting at 8:
    // 0x808080 is 128 = 8 + 12 * 10, hence 244.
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
        // With direct colour the pixel value is the colour number itself; without colour the
        // answer is -1 whatever the pixel.
        EXPECT_EQ(cells::TerminalColor(c.pixel, cells::Depth::Direct), static_cast<int>(c.pixel));
        EXPECT_EQ(cells::TerminalColor(c.pixel, cells::Depth::None), -1);
    }
}

// A count between two depths takes the lower one: 88 colours are used as 8, since the 256-colour
// numbering would not hold there. Direct colour is expected at 0x1000000, that is 2^24, one number
// for each 24-bit pixel.
TEST(TerminalColors, DepthFromTheColourCount) {
    EXPECT_EQ(cells::DepthFor(-1), cells::Depth::None);
    EXPECT_EQ(cells::DepthFor(0), cells::Depth::None);
    EXPECT_EQ(cells::DepthFor(8), cells::Depth::Basic);
    EXPECT_EQ(cells::DepthFor(88), cells::Depth::Basic);
    EXPECT_EQ(cells::DepthFor(256), cells::Depth::Palette256);
    EXPECT_EQ(cells::DepthFor(0x1000000), cells::Depth::Direct);
}

// Labels over a backdrop, laid out in a grid of cells.
class CellLayout : public ::testing::Test {
protected:
    cells::Fit Lay(const std::vector<cells::Label>& labels, int cols, int rows) {
        // Every cell starts as '#' in colours no test expects, so a cell that Layout failed to
        // write shows up in the comparisons. The size is widened before the multiplication.
        out_.assign(static_cast<std::size_t>(cols) * rows, cells::Cell{U'#', 1, 1});
        cols_ = cols;
        rows_ = rows;
        return cells::Layout(backdrops_, labels, cols, rows, out_.data());
    }
    // The characters of one row.
    std::u32string Text(int row) const {
        // Cells are stored row by row, so a row starts at row * cols_.
        std::u32string s;
        for (int c = 0; c < cols_; ++c) s += out_[static_cast<std::size_t>(row) * cols_ + c].ch;
        return s;
    }
    // The bar after each row keeps a search from matching text that runs from the end of one row
    // into the next.
    std::u32string All() const {
        std::u32string s;
        for (int r = 0; r < rows_; ++r) s += Text(r) + U"|";
        return s;
    }
    const cells::Cell& At(int row, int col) const { return out_[static_cast<std::size_t>(row) * cols_ + col]; }

    // A label with nothing hidden: the whole and the visible rectangle are the same until a test
    // narrows the latter.
    static cells::Label Label(RECT r, std::u16string_view text) {
        cells::Label l;
        l.whole = l.visible = r;
        l.text = text;
        l.fg = kInk;
        l.bg = kPaper;
        return l;
    }

    static constexpr std::uint32_t kInk = 0x00FFFF;
    static constexpr std::uint32_t kPaper = 0x000080;
    std::vector<cells::Backdrop> backdrops_;
    std::vector<cells::Cell> out_;
    int cols_ = 0;
    int rows_ = 0;
};

// One output character for each input character, so columns keep their place. Anything beyond
// ASCII becomes a star, which also keeps rows of block characters from counting as blank in
// Trimmed.
std::string Narrow(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) out += c < 0x80 ? static_cast<char>(c) : '*';
    return out;
}

// The monitor's own panel, from its label table, with texts as long as real values make them.
struct PanelLabels {
    std::vector<std::u16string> texts;
    std::vector<cells::Label> labels;
    PanelLabels() {
        // Matched to g_labels by index, so the order must be that of the table. A label added
        // there without a text here would leave a null pointer, from which no string can be built.
        const char16_t* values[LABEL_COUNT] = {
            u"12", u":", u"34", u":", u"56", u"31 Dec 2099 UTC", u" Manual Holdover (604800 s)",
            u"Initializing loop filter", u"No usable sats", u"PPS:", u"-99999.99 ns", u"10Mhz:", u"-9999.99 ppb",
            u"DAC:", u"-9.9999 v", u"Temp:", u"-55.5 C", u"Crit:", u"FFFF", u"Minor:", u"ABCD"};
        texts.assign(values, values + LABEL_COUNT);
        for (int i = 0; i < LABEL_COUNT; ++i) {
            const LabelSpec& row = g_labels[i];
            cells::Label l;
            // The table counts from below the navigation bar, while Layout gets screen
            // coordinates, so the bar's height is added to top and bottom alike.
            l.whole = l.visible = RECT{row.x, row.y + kNavigationBarHeight, row.x + row.width,
                                       row.y + kNavigationBarHeight + row.height};
            l.text = texts[i];
            l.fg = 0xFFFFFF;
            l.bg = 0;
            // The low five bits of a static control's style are its type, and the other bits are
            // flags, so the mask is needed before comparing.
            l.align = (row.style & 0x1F) == SS_CENTER ? cells::Align::Center : cells::Align::Left;
            labels.push_back(l);
        }
    }
};

std::string Trimmed(const std::u32string& row) {
    std::string s = Narrow(row);
    std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

TEST_F(CellLayout, ThePanelShowsEveryTextWholeInItsOrderWithABigClockWhenThereIsRoom) {
    struct Case {
        int cols, rows;
        bool big;
    };
    // Without the big clock the panel takes 11 rows: the clock, four lines of text and six pairs.
    // The big clock takes three rows in place of one, 13 in all, so 15 rows have room for it and
    // 12 do not.
    const Case cases[] = {{80, 24, true}, {60, 20, true}, {40, 15, true}, {30, 12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << " x " << c.rows);
        PanelLabels panel;
        cells::Fit fit = Lay(panel.labels, c.cols, c.rows);
        ASSERT_TRUE(fit.fits);
        std::vector<std::string> lines;
        // Blank rows are skipped, since how many there are depends on the height of the grid.
        for (int r = 0; r < c.rows; ++r)
            if (std::string t = Trimmed(Text(r)); !t.empty()) lines.push_back(t);
        std::vector<std::string> expected;
        if (c.big) {
            // Three rows of blocks, then the rest.
            for (int r = 0; r < 3; ++r) {
                // The digits are built from full, upper-half and lower-half blocks.
                EXPECT_NE(Text(r).find_first_of(U"\u2588\u2580\u2584"), std::u32string::npos) << Narrow(Text(r));
                EXPECT_EQ(Text(r).find_first_of(U"0123456789"), std::u32string::npos) << "digits drawn, not written";
            }
            // The three clock rows are not blank, so they are the first three lines collected;
            // what remains is compared as text.
            lines.erase(lines.begin(), lines.begin() + 3);
        } else {
            expected.push_back("12 : 34 : 56");
        }
        for (const char* t : {"31 Dec 2099 UTC", "Manual Holdover (604800 s)", "Initializing loop filter",
                              "No usable sats"})
            expected.push_back(t);
        const char* pairs[][2] = {{"PPS:", "-99999.99 ns"}, {"10Mhz:", "-9999.99 ppb"}, {"DAC:", "-9.9999 v"},
                                  {"Temp:", "-55.5 C"},   {"Crit:", "FFFF"},          {"Minor:", "ABCD"}};
        for (auto& p : pairs) expected.push_back(std::string(p[0]) + " " + p[1]);
        ASSERT_EQ(lines.size(), expected.size()) << Narrow(All());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string got = lines[i];
            // Spacing between a caption and its value, or the clock's parts, depends on the width.
            std::string squeezed;
            // Keeps a space only after a character that is not one, so leading spaces go and runs
            // shrink to one: "PPS:    -99999.99 ns" becomes "PPS: -99999.99 ns".
            for (char ch : got)
                if (ch != ' ' || (squeezed.size() && squeezed.back() != ' ')) squeezed += ch;
            EXPECT_EQ(squeezed, expected[i]);
        }
    }
}

// Where a small grid rounds the labels' columns unevenly: the clock's pieces keep gaps of one
// width, each caption keeps a blank before its value, the values keep one column; and a wide
// terminal too low for the big clock shows the clock as text.
TEST_F(CellLayout, SmallTerminalsAreLaidOutEvenly) {
    struct Size {
        int cols, rows;
    };
    for (const Size size : {Size{30, 12}, Size{26, 12}, Size{28, 11}, Size{80, 11}}) {
        SCOPED_TRACE(::testing::Message() << size.cols << " x " << size.rows);
        PanelLabels panel;
        // Values as a locked receiver shows them, short enough for the narrowest of these.
        const std::pair<int, const char16_t*> values[] = {{6, u"Normal"}, {7, u"Phase locking"}, {8, u"Doing fixes"},
                                                          {10, u"+3.50 ns"}, {12, u"+0.02 ppb"}, {14, u"+1.5000 v"}};
        for (const auto& [index, text] : values) {
            panel.texts[index] = text;
            panel.labels[index].text = panel.texts[index];
        }
        ASSERT_TRUE(Lay(panel.labels, size.cols, size.rows).fits) << Narrow(All());
        const std::string clock = Narrow(Text(0));
        std::vector<int> gaps;
        for (std::size_t at = clock.find_first_not_of(' '), end; at != std::string::npos; at = clock.find_first_not_of(' ', end)) {
            end = clock.find(' ', at);
            if (end == std::string::npos) break;
            if (std::size_t next = clock.find_first_not_of(' ', end); next != std::string::npos)
                gaps.push_back(static_cast<int>(next - end));
        }
        ASSERT_EQ(gaps.size(), 4u) << clock;
        for (int gap : gaps) EXPECT_EQ(gap, gaps.front()) << "[" << clock << "]";

        std::size_t valueColumn = std::string::npos;
        for (int row = 5; row < 11; ++row) {
            const std::string line = Narrow(Text(row));
            const std::size_t caption = line.find(':'), value = line.find_first_not_of(' ', caption + 1);
            ASSERT_NE(value, std::string::npos) << line;
            EXPECT_GE(value, caption + 2) << "[" << line << "]: the caption touches its value";
            if (valueColumn == std::string::npos) valueColumn = value;
            EXPECT_EQ(value, valueColumn) << "[" << line << "]";
        }
    }
}

TEST_F(CellLayout, TooSmallATerminalGetsANoticeNamingTheSizeNeeded) {
    PanelLabels panel;
    // One row short of the 11 the panel needs at this width. The notice names both the present
    // size and the one required.
    cells::Fit fit = Lay(panel.labels, 30, 10);
    EXPECT_FALSE(fit.fits);
    EXPECT_EQ(fit.needRows, 11);
    std::string all = Narrow(All());
    EXPECT_NE(all.find("30 x 10"), std::string::npos) << all;
    EXPECT_NE(all.find("30 x 11"), std::string::npos) << all;

    // Too narrow for the values: the columns needed are named.
    fit = Lay(panel.labels, 20, 24);
    EXPECT_FALSE(fit.fits);
    EXPECT_GT(fit.needCols, 20);
    EXPECT_LE(fit.needCols, 30);
    // The size reported must be enough when it is used, not merely larger than the present one.
    EXPECT_TRUE(Lay(panel.labels, fit.needCols, fit.needRows).fits);
}

TEST_F(CellLayout, LabelsTakeRowsByBandWithBlankRowsForGaps) {
    // The second backdrop lies within the first and wins where they overlap.
    backdrops_ = {{RECT{0, 0, 240, 320}, 0x202020}, {RECT{0, 100, 240, 200}, 0x00FF00}};
    std::vector<cells::Label> labels = {
        Label(RECT{0, 0, 120, 20}, u"left"),
        Label(RECT{120, 5, 240, 25}, u"overlaps"),  // same band as "left"
        Label(RECT{0, 40, 240, 60}, u"after a gap"),
        Label(RECT{0, 60, 240, 80}, u"one\ntwo\nthree"),
        Label(RECT{0, 120, 240, 140}, u"on green"),
    };
    labels[4].bg = 0x00FF00;
    // 240 pixels over 24 columns makes ten pixels a column, so the label at x 120 starts in column
    // 12. The bands take one, one, three and one rows, and the gaps before "after a gap" and "on
    // green" take one each: eight rows, 0 to 7.
    Lay(labels, 24, 12);
    EXPECT_EQ(Trimmed(Text(0)), "left        overlaps");
    EXPECT_EQ(Trimmed(Text(1)), "") << "the gap";
    EXPECT_EQ(Trimmed(Text(2)), "after a gap");
    EXPECT_EQ(Trimmed(Text(3)), "one");
    EXPECT_EQ(Trimmed(Text(5)), "three");
    EXPECT_EQ(Trimmed(Text(7)), "on green");
    EXPECT_EQ(At(0, 0), (cells::Cell{U'l', kInk, kPaper}));
    // Column 11 is the last of the first label, well past the end of its text.
    EXPECT_EQ(At(0, 11).bg, kPaper) << "the rest of the label is its background";
    EXPECT_EQ(At(1, 0).bg, 0x202020u) << "between labels the backdrop shows";
    EXPECT_EQ(At(6, 0).bg, 0x00FF00u) << "the gap above a label on green is green";
    EXPECT_EQ(At(11, 0).bg, 0x00FF00u) << "below the last label";

    // Without room for the gaps they go first.
    EXPECT_TRUE(Lay(labels, 24, 6).fits);
    EXPECT_EQ(Trimmed(Text(1)), "after a gap");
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
    // Each label is 100 pixels wide, ten columns of the 24. Centring puts the odd space on the
    // right: "abc" leaves seven, three before and four after. "one two three" would take 13
    // columns, so it breaks after "two", while "three four" fills ten exactly. A carriage return
    // with its line feed is one break, and two line feeds in a row leave an empty row.
    const Case cases[] = {
        {"left", {0, 0, 100, 16}, u"abc", cells::Align::Left, true, {U"abc       "}},
        {"centred", {0, 0, 100, 16}, u"abc", cells::Align::Center, true, {U"   abc    "}},
        {"right", {0, 0, 100, 16}, u"abc", cells::Align::Right, true, {U"       abc"}},
        {"words wrap", {0, 0, 100, 48}, u"one two three four", cells::Align::Left, true, {U"one two   ", U"three four"}},
        {"wrapped lines centred", {0, 0, 100, 32}, u"one two three", cells::Align::Center, true, {U" one two  ", U"  three   "}},
        {"line feeds break", {0, 0, 100, 48}, u"a\r\nb\n\nc", cells::Align::Left, true,
         {U"a         ", U"b         ", U"          ", U"c         "}},
        {"a label thinner than a row still shows", {0, 2, 100, 6}, u"x", cells::Align::Left, true, {U"x         "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cells::Label label = Label(c.rect, c.text);
        label.align = c.align;
        label.wrap = c.wrap;
        Lay({label}, 24, 20);
        for (std::size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(Text(static_cast<int>(r)).substr(0, 10), c.rows[r]) << "row " << r;
        // With no backdrop set, cells outside the labels have background 0.
        EXPECT_EQ(At(static_cast<int>(c.rows.size()), 0).bg, 0u) << "nothing below the label";
    }
}

TEST_F(CellLayout, MnemonicMarksAndCharactersBeyondTheBasicPlane) {
    struct Case {
        std::u16string_view text;
        bool prefix;
        std::u32string shown;
    };
    // With prefix on, a single & is dropped, even at the very end, and a doubled one shows as one;
    // with it off, both stay. The surrogate pair takes a single cell, and a tab becomes a space.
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
        // The extra space shows that nothing is written after the expected text.
        EXPECT_EQ(Text(0).substr(0, c.shown.size() + 1), c.shown + U" ");
    }
}

TEST_F(CellLayout, OnlyTheVisibleColumnsAreWrittenAndLaterLabelsWin) {
    cells::Label covered = Label(RECT{0, 0, 240, 16}, u"0123456789abcdefghijklmn");
    // The text is still laid out over the whole width; cutting at pixel 120 leaves columns 0 to
    // 11, "0123456789ab".
    covered.visible = RECT{0, 0, 120, 16};  // a window above hides the rest
    cells::Label bar = Label(RECT{0, 40, 240, 60}, u"Title that is long");
    bar.middle = true;
    cells::Label over = Label(RECT{200, 40, 240, 60}, u"ok");
    over.align = cells::Align::Center;
    over.middle = true;
    over.fg = 0xFF0000;
    Lay({covered, bar, over}, 24, 20);
    EXPECT_EQ(Text(0).substr(0, 13), U"0123456789ab ");
    EXPECT_EQ(At(0, 12).bg, 0u) << "what is hidden shows the backdrop";
    // The bar and the label over it share a band. The later label owns columns 20 to 23 and
    // centres "ok" in them, so its first letter is in column 21.
    EXPECT_EQ(Text(2), U"Title that is long   ok ");
    EXPECT_EQ(At(2, 21).fg, 0xFF0000u);
}

TEST_F(CellLayout, LabelsOffTheScreenAndEmptyGridsAreHarmless) {
    // The first label lies wholly off the screen and takes no row, so the second is on row 0. That
    // one starts at pixel 230, the last column, and is cut at the screen's edge.
    Lay({Label(RECT{-500, -500, -400, -400}, u"gone"), Label(RECT{230, 310, 900, 900}, u"e")}, 24, 20);
    EXPECT_EQ(Text(0).substr(23), U"e");
    std::vector<cells::Label> none;
    // A grid of no cells comes with a null output pointer, so Layout must not write through it.
    cells::Layout(backdrops_, none, 0, 0, nullptr);
}

TEST(TerminalKeys, TypedBytesBecomeTheInputsTheyName) {
    struct Case {
        char32_t typed;
        const char* input;  // null: means nothing
    };
    // Bytes 1 to 26 are ctrl with the letter of that number, so 0x11, which is 17, is ctrl+q.
    // Backspace, tab and enter take 8, 9 and 13 out of that range; the line feed, 10, stays ctrl+j
    // and is not a second enter. Letters keep their case.
    const Case cases[] = {
        {U'\r', "enter"},   {0x1B, "escape"},   {U'\t', "tab"},     {0x7F, "backspace"}, {0x08, "backspace"},
        {U' ', "space"},    {0x01, "ctrl+a"},   {0x11, "ctrl+q"},   {0x1A, "ctrl+z"},    {0x0A, "ctrl+j"},
        {U'a', "a"},        {U'Q', "Q"},        {U'0', "0"},        {U'9', "9"},         {0x00, nullptr},
        {U'#', nullptr},    {0x1C, nullptr},    {U'\u00E9', nullptr}, {0x7E, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.typed));
        // Starts with a value no case expects, so a key reported as known without its name being
        // written is caught.
        std::string input = "stale";
        EXPECT_EQ(cells::KeyInput(c.typed, input), c.input != nullptr);
        if (c.input) {
            EXPECT_EQ(input, c.input);
        }
    }
}

}  // namespace
