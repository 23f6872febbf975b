// The screen as character cells, for the terminal display: the labels' texts in their own
// colours, row after row, over the colours of the picture. Pure functions, so that the layout
// does not need a terminal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gdi/framebuffer.h"

namespace skv::display::cells {

constexpr char32_t kUpperHalf = U'\u2580';

struct Cell {
    char32_t ch = U' ';
    std::uint32_t fg = 0;  // 0x00RRGGBB, as the framebuffer
    std::uint32_t bg = 0;
    bool operator==(const Cell&) const = default;
};

enum class Align { Left, Center, Right };

// A text on the screen: a label's, or the navigation bar's title.
struct Label {
    RECT whole{};    // the control's rectangle in screen pixels: where its text starts
    RECT visible{};  // the part of it not covered by anything above
    std::u16string_view text;
    std::uint32_t fg = 0;
    std::uint32_t bg = 0xFFFFFF;
    Align align = Align::Left;
    bool wrap = true;      // words wrap over the rows the label has
    bool prefix = true;    // "&x" shows x, "&&" shows &
    bool middle = false;   // one line, in the middle row
};

// Block characters of the big clock.
constexpr char32_t kFullBlock = U'\u2588';
constexpr char32_t kLowerHalf = U'\u2584';

// Pixel rows of a label drawn in big digits (the clock) when the terminal is wide enough.
constexpr LONG kBigLabelHeight = 40;

// What a layout needed. When the labels' texts do not fit, the cells hold a notice that names
// the size they need instead.
struct Fit {
    bool fits = true;
    int needCols = 0;
    int needRows = 0;
};

// A flat colour behind the labels: a window's background.
struct Backdrop {
    RECT rect{};
    std::uint32_t color = 0;
};

// Fills `cols` x `rows` cells (row-major) with the labels, top to bottom: labels whose pixel
// rows overlap share terminal rows, each band as many rows as its texts need (tall digit labels
// three, in block characters), one blank row where the screen has a gap when there is room. Behind
// them are the backdrops (later ones over earlier ones, black where there is none); what windows
// draw themselves (icons, frames) is left out. Later labels are written over earlier ones.
Fit Layout(std::span<const Backdrop> backdrops, std::span<const Label> labels, int cols, int rows, Cell* out);

// Colours a terminal can show.
enum class Depth { None, Basic, Palette256, Direct };
// From the number of colours the terminal reports.
Depth DepthFor(int colors);
// Nearest of the eight basic colours, in their usual order (black, red, green, yellow, blue,
// magenta, cyan, white).
int NearestBasic(std::uint32_t pixel);
// Nearest entry of the 256-colour palette's cube or grey ramp (16 to 255): the first sixteen are
// left out because every terminal theme makes them something else.
int Nearest256(std::uint32_t pixel);
// The colour number to hand the terminal; -1 for a terminal without colours.
int TerminalColor(std::uint32_t pixel, Depth depth);

// The text input that a byte or character typed on the terminal means ("a", "ctrl+q",
// "enter", ...); false for those that mean nothing here.
bool KeyInput(char32_t typed, std::string& input);

}  // namespace skv::display::cells
