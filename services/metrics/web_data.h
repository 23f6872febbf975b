// What the web page reads besides itself: the history, the Allan deviation, the screen's labels
// and its picture, each rendered on the endpoint's thread from copies taken under short locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/shown_labels.h"
#include "metrics/allan.h"
#include "metrics/history.h"

namespace skv::metrics {

// {"first":N,"next":N,"t":[...],"pps_ns":[...],...}: arrays of equal length, one entry a sample,
// in base units as received; null where a sample has no value. `first` numbers the first sample.
void AppendHistoryJson(std::string& out, std::span<const Sample> samples, std::uint64_t first, std::uint64_t next);

// {"tau_seconds":[...],"adev":[...],"n":[...]}
void AppendAllanJson(std::string& out, const AllanDeviation& adev);

// {"device":...,"version":...,"frame":N,"labels":[{"id","x","y","w","h","align","text","color"}]}:
// the labels in screen pixels, their colours as #RRGGBB; `frame` names the picture /screen.png
// gives now.
void AppendScreenJson(std::string& out, std::span<const labels::ShownLabel> labels, std::uint64_t frame);

// The process's own: the history from sample `from` on (0: all of it), its Allan deviation, the
// labels and the picture (encoded again only when the screen changed).
std::string HistoryJson(std::uint64_t from);
std::string AllanJson();
std::string ScreenJson();
bool ScreenPng(std::vector<std::uint8_t>& out);

// The device the monitor shows, as the page names it.
const std::string& DeviceName();

}  // namespace skv::metrics
