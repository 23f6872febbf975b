// Everything the endpoint serves, by path: the metrics, and the web page with its script,
// style, chart library and data. Nothing a request says picks what is read from the disk.
#pragma once

#include <span>
#include <string_view>

#include "http/answer.h"

namespace skv::metrics {

// The one file read from the disk, at its one place (Debian's libjs-dygraphs).
inline constexpr const char* kChartLibraryPath = "/usr/share/javascript/dygraphs/dygraph.min.js";

// The answer to `method` on `path`: 404 for a path not served, 405 for a method other than
// GET or HEAD, 503 with Retry-After for a costly one that found no permit in time.
Reply Route(std::string_view path, std::string_view method, const Query& query);

// Every path served, in the table's order.
std::span<const std::string_view> RoutePaths();

// The page's pieces come on with the endpoint: the history is kept from now on and the UI
// thread copies the screen for it.
void OpenPage();

// The endpoint serving this table, once per process (http/server.h).
void StartEndpointOnce();
// The process entry's part: the endpoint started at the monitor's first publication, which its
// window's creation makes. A second start that only brings the first forward never gets that
// far, so it binds nothing.
void StartAtFirstPublication();
// Called by every publication: the start, when the entry asked for it.
void StartEndpointIfAsked();

}  // namespace skv::metrics
