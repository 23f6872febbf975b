// What the web page reads besides itself: the history, the Allan deviation, the screen's labels
// and its picture, each rendered on the endpoint's thread from copies taken under short locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/shown_labels.h"
#include "host/screen.h"
#include "metrics/history.h"
#include "web/query.h"
#include "web/stability.h"

namespace skv::metrics {

// "modes":[{"name":S,"holdover":B,"locked":B,"colour":"#rrggbb"},...]: mode i at index i, as the
// system calls, judges and colours it, so that the page keeps no table of its own.
void AppendModesJson(std::string& out);

// {"first":N,"next":N,"more":B,"capacity":N,"loading":B,"modes":[...],"t":[...],"pps_ns":[...],...}: arrays
// of equal length, one entry a sample, in base units as received; null where a sample has no
// value. Samples are numbered by their UTC second: `first` is the first sample's (`next` when
// there is none), `next` one past the newest the history holds or, with `more`, where the rest
// of the span begins; `loading` while the log is read back.
void AppendHistoryJson(std::string& out, std::span<const Sample> samples, Held held, std::size_t capacity, bool loading);

// {"tau_seconds":[...],"n":[...],"adev":[...],"adev_lo":[...],"adev_hi":[...],"mdev":...,"tdev":...,
// "hdev":...}: arrays along tau_seconds, null where a value cannot be formed; tdev in seconds.
void AppendStabilityJson(std::string& out, const Stability& stability);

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

// One answer gives a day of the history at most, however long the span: a client goes on from
// `next` while `more` says so. A day's answer is some megabytes to make.
inline constexpr std::uint64_t kMostAnswerSeconds = kSecondsPerDay;
// Answers of more seconds than this are made under a permit (http/permits.h); a page's
// answers of the last few seconds never wait for one.
inline constexpr std::uint64_t kCheapAnswerSeconds = 300;

// The history's seconds a span asks for, a day of them at most: `first` is the first of them,
// `next` the history's, or with `more` where the rest begins. Copied a few thousand seconds at
// a time, so that the packets' writer never waits long for the history's lock.
Held SelectHistory(const History& history, const Span& span, std::vector<Sample>& out);
// How many seconds an answer to `span` reaches over now, held or not (at most a day's).
std::uint64_t AnswerSeconds(const Span& span);

// The process's own: the history over a span, as JSON and as CSV (metrics/history_csv.h: a
// header and one row a second), its deviations (web/stability_cache.h), the labels (only
// what a page does not hold, and what changed on the screen since its frame, when asked) and
// the picture (encoded again only when the screen changed; false before the first).
struct HistoryAnswer {
    std::string text;
    Held held;
};
HistoryAnswer HistoryJson(const Span& span);
HistoryAnswer HistoryCsv(const Span& span);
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
