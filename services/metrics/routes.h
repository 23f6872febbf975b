// Everything the endpoint serves, by path: the metrics, and the web page with its script,
// style, chart library and data. GET and HEAD only; every answer carries the page's safety
// headers, and nothing a request says picks what is read from the disk.
#pragma once

#include <microhttpd.h>

namespace skv::metrics {

// The one file read from the disk, at its one place (Debian's libjs-dygraphs).
inline constexpr const char* kChartLibraryPath = "/usr/share/javascript/dygraphs/dygraph.min.js";

// What the endpoint's request handler hands on.
MHD_Result Answer(MHD_Connection* connection, const char* url, const char* method);

// The page's pieces come on with the endpoint: the history is kept from now on and the UI
// thread copies the screen for it.
void OpenPage();

}  // namespace skv::metrics
