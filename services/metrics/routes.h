// Everything the endpoint serves, by path: the metrics, and the web page with its script,
// style, chart library and data. GET and HEAD only; every answer carries the page's safety
// headers, and nothing a request says picks what is read from the disk.
#pragma once

#include <microhttpd.h>

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "metrics/compression.h"
#include "metrics/permits.h"

namespace skv::metrics {

// The one file read from the disk, at its one place (Debian's libjs-dygraphs).
inline constexpr const char* kChartLibraryPath = "/usr/share/javascript/dygraphs/dygraph.min.js";

// What a route reads of its request besides the path: the query's arguments, decoded.
class Query {
public:
    virtual ~Query() = default;
    // The argument's value; null when the query has none of that name.
    virtual const char* Argument(const char* key) const = 0;
};

// A route's answer, before the transport compresses it and adds the headers every answer has.
struct Reply {
    unsigned status = MHD_HTTP_OK;
    const char* type = "text/plain; charset=utf-8";
    // Made for this answer, or a text that lives as long as the program.
    std::variant<std::string, std::string_view> body;
    bool live = true;          // changes from one request to the next: never kept by the browser
    bool compressible = true;  // false for what is compressed already (pictures)
    // A Link header's value: where the rest of an answer cut short goes on.
    std::string link{};
    // A costly answer's (metrics/permits.h), kept with its body until that has been sent.
    Permit permit{};

    std::string_view Body() const {
        return std::visit([](const auto& b) { return std::string_view(b); }, body);
    }
};

// The answer to `method` on `path`: 404 for a path not served, 405 for a method other than
// GET or HEAD, 503 with Retry-After for a costly one that found no permit in time.
Reply Route(std::string_view path, std::string_view method, const Query& query);

// Every path served, in the table's order.
std::span<const std::string_view> RoutePaths();

// How `reply` goes to a request whose Accept-Encoding is `acceptEncoding` (null: none): in
// `compressed` when the coding is not identity, else as it is.
Encoding Encode(const Reply& reply, const char* acceptEncoding, std::string& compressed);

// The endpoint's request handler: the route's answer, compressed as the request accepts, with
// the headers, queued on the connection.
MHD_Result Answer(MHD_Connection* connection, const char* url, const char* method);

// The page's pieces come on with the endpoint: the history is kept from now on and the UI
// thread copies the screen for it.
void OpenPage();

}  // namespace skv::metrics
