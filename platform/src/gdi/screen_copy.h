// The screen for threads other than the one that draws it (the web page's endpoint): a copy
// the UI thread takes when it is idle after painting, only once something has asked for it,
// with the rectangles each copy changed, so that a reader can send only those.
#pragma once

#include <cstdint>

#include "gdi/framebuffer.h"

namespace skv::gdi {

// A few disjoint rectangles covering a change: a second's paint touches the clock and a few
// values far apart, which one bounding box would make most of the screen.
struct ScreenChange {
    static constexpr int kMostRects = 8;
    int count = 0;
    RECT rects[kMostRects];

    // Takes in `r`, merging it with the rectangles it overlaps or touches; when all are taken,
    // with the one whose bounding box grows least.
    void Add(const RECT& r);
    bool Empty() const { return count == 0; }
};

// From now on the UI thread keeps the copy. Any thread.
void KeepScreenCopy();

// Every drawing call's rectangle, from the framebuffer (drawing thread).
void NoteScreenChange(const RECT& r);

// On the UI thread, with nothing left to paint: copies what changed since the last copy, when a
// copy is kept and some pixel differs.
void CopyScreenIfKept();

struct ScreenCopy {
    std::uint64_t frame = 0;  // grows with every copy that changed something; 0: none yet
    std::uint32_t pixels[kScreenWidth * kScreenHeight];
};
// The latest copy's frame. Any thread.
std::uint64_t LatestScreenFrame();
// The latest copy into `out`, unless `out` already holds that frame. Any thread.
void ReadScreenCopy(ScreenCopy& out);
// Whether what changed since frame `since` is still known, so that less than the whole screen
// may go to a page that shows it. Any thread.
bool ScreenChangeKnown(std::uint64_t since);
// The same, and in `changed` what differs between frame `since` and the copy now in `out`: empty
// when they are the same frame; false when that is no longer known (a frame too old, none, or
// one not yet made), and then the whole screen has to go.
bool ReadScreenCopy(ScreenCopy& out, std::uint64_t since, ScreenChange& changed);

}  // namespace skv::gdi
