// The screen read as text rather than looked at (the web page; `--status` can take it too): the
// main window's labels with the text and colours each last painted. The window manager, which
// knows them, names the reader; threads below it ask here.
#pragma once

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

}  // namespace skv::labels
