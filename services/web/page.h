// The web page built into the program: the receiver's screen and values, live, and charts of
// its last day. Small and hand-written; it loads nothing but its own pieces from this endpoint.
#pragma once

#include <string>
#include <string_view>

namespace skv::metrics {

// The page, naming the device it shows and the program's version.
std::string PageHtml(std::string_view device, std::string_view version);

// Its script and style, at fixed paths of their own (the page's policy forbids inline ones).
extern const std::string_view kPageScript;
extern const std::string_view kPageStyle;

}  // namespace skv::metrics
