// What the web page reads besides itself: the history, the Allan deviation, the screen's labels
// and its picture, each rendered on the endpoint's thread from copies taken under short locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/shown_labels.h"
#include "host/screen.h"
#include "metrics/allan.h"
#include "metrics/history.h"

namespace skv::metrics {

// {"first":N,"next":N,"t":[...],"pps_ns":[...],...}: arrays of equal length, one entry a sample,
// in base units as received; null where a sample has no value. `first` numbers the first sample.
void AppendHistoryJson(std::string& out, std::span<const Sample> samples, std::uint64_t first, std::uint64_t next);

// {"tau_seconds":[...],"adev":[...],"n":[...]}
void AppendAllanJson(std::string& out, const AllanDeviation& adev);

// What takes a page showing frame `since` to frame `frame`: the rectangles that changed, in
// `png` one under the other from its left edge, in the order of `changed`. The whole screen when
// `since` is too old to tell (or 0); nothing (no rectangle, no picture) when nothing changed.
struct ScreenPatch {
    std::uint64_t frame = 0;
    host::ScreenChange changed;
    std::string png;
};

// Which labels a page is sent: all of them, with their places (`whole`), or only those whose
// text or colour changed since the labels' serial it holds. `serial` is the labels' now.
struct LabelChanges {
    std::uint64_t serial = 0;
    bool whole = true;
    std::vector<bool> changed;   // along the labels: its text or its colour
    std::vector<bool> coloured;  // its colour
};

// {"device":...,"version":...,"run":R,"frame":N,"labels":[{"id","x","y","w","h","line","align",
// "text","color"}]}: the labels in screen pixels, their colours as #RRGGBB; `run` tells this
// process from another on the same address; `frame` names the picture /screen.png gives now.
// With `changes`, also "labels_serial" and "labels_whole"; a set that is not whole has only
// the changed labels' {"id","text"} and "color" where it changed, and no device or version.
// With a patch that changed something, also "patch":{"rects":[x,y,w,h,...],"png":base64}, and
// then `frame` is the patch's; with `pngApart`, "png_bytes":N instead of "png", the PNG being
// sent after the JSON.
void AppendScreenJson(std::string& out, std::span<const labels::ShownLabel> labels, std::uint64_t frame,
                      const ScreenPatch* patch = nullptr, const LabelChanges* changes = nullptr, bool pngApart = false);

// What a page holds of the screen: the monitor's run it came from, the frame it shows and the
// serial of its labels. Anything from another run counts for nothing.
struct ScreenHeld {
    std::uint64_t run = 0;
    std::uint64_t frame = 0;
    std::uint64_t labels = 0;
};

// The process's own: the history from sample `from` on (0: all of it), its Allan deviation, the
// labels (only what a page does not hold, and what changed on the screen since its frame, when
// asked) and the picture (encoded again only when the screen changed; false before the first).
std::string HistoryJson(std::uint64_t from);
std::string AllanJson();
std::string ScreenJson();
std::string ScreenJson(const ScreenHeld& held, bool labelsAsked);
// The same as the JSON with labels asked, in one binary answer: the JSON's length as four bytes
// (big-endian), the JSON with "png_bytes", then the patch's PNG itself.
std::string ScreenBinary(const ScreenHeld& held);
bool ScreenPng(std::string& out);
bool ScreenPatchPng(std::uint64_t since, ScreenPatch& out);

// This process among others that served the same address: fixed for its life, never 0.
std::uint64_t RunToken();
// Notes `shown` as the labels now and says which of them changed since serial `since`.
LabelChanges ChangedLabels(std::span<const labels::ShownLabel> shown, std::uint64_t since);

// The device the monitor shows, as the page names it.
const std::string& DeviceName();

}  // namespace skv::metrics
