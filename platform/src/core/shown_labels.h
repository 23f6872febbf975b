// The screen read as text rather than looked at (the web page, `--status`): the main window's
// labels with the text and colours each last painted. The window manager, which knows them,
// names the reader; threads below it ask here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/types.h"

namespace skv::labels {

struct ShownLabel {
    int id = 0;
    RECT rect{};  // screen pixels
    DWORD style = 0;
    COLORREF fg = 0, bg = 0;  // as painted; black before the first paint
    std::u16string text;      // as painted; empty before the first paint
};

// Fills `out` (its capacity reused) with the labels in creation order, in one look.
using Reader = void (*)(std::vector<ShownLabel>& out);
void SetReader(Reader reader);

// Empty when nothing has named a reader yet. Any thread.
void Read(std::vector<ShownLabel>& out);

// The same look as a fixed record that can cross to another process byte for byte: no
// pointers, every text bounded. A text longer than its field is cut at a whole character.
struct ScreenRecord {
    static constexpr std::size_t kMaxLabels = 32;
    static constexpr std::size_t kTextLength = 64;  // UTF-16 units; the views' texts stay under 50
    struct Label {
        std::int32_t id;
        RECT rect;  // screen pixels
        DWORD style;
        std::uint32_t length;  // units of `text` in use
        char16_t text[kTextLength];
    };
    std::uint32_t count;
    Label labels[kMaxLabels];
};

// The screen's line each label reads on, counted from 0 at the top: taken top to bottom, then
// left to right, a label that starts above the lowest bottom of the line so far joins it.
std::vector<std::size_t> Rows(std::span<const RECT> rects);

// Zeroes `out`, then fills it from one look at the labels (the first kMaxLabels of them).
void ReadRecord(ScreenRecord& out);

}  // namespace skv::labels
