// How a text lays out in a box, before it is drawn: what a label needs to know to keep its whole
// text in view.
#pragma once

#include "platform/gdi.h"

namespace skv::gdi {

struct TextFit {
    int lines = 0;         // lines laid out
    bool clipped = false;  // some of them reach outside the box
};

// `text` laid out by DrawTextW's rules for `format` in `box`, with `font` (null: the system font).
TextFit FitText(HFONT font, const WCHAR* text, int count, const RECT& box, UINT format);

// `font` made `smaller` pixels smaller, same face and weight; made on first use and kept for the
// run. Null when no such font can be made.
HFONT SmallerFont(HFONT font, int smaller);

}  // namespace skv::gdi
