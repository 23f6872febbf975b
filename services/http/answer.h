// How the endpoint answers a request from a table of routes: the route's reply, compressed as
// the request accepts, with the headers every answer has. What is served is the table's, handed
// in by whoever starts the endpoint. GET and HEAD only; every answer carries the page's safety
// headers.
#pragma once

#include <microhttpd.h>

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "http/compression.h"
#include "http/permits.h"

namespace skv::metrics {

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
    // A costly answer's (http/permits.h), kept with its body until that has been sent.
    Permit permit{};

    std::string_view Body() const {
        return std::visit([](const auto& b) { return std::string_view(b); }, body);
    }
};

// One row of a route table: the path and what answers it.
struct Path {
    std::string_view path;
    Reply (*answer)(const Query&);
};

// A plain text answer.
Reply Text(unsigned status, std::string_view text);

// The answer of `routes` to `method` on `path`: 404 for a path not served, 405 for a method
// other than GET or HEAD.
Reply Route(std::span<const Path> routes, std::string_view path, std::string_view method, const Query& query);

// How `reply` goes to a request whose Accept-Encoding is `acceptEncoding` (null: none): in
// `compressed` when the coding is not identity, else as it is.
Encoding Encode(const Reply& reply, const char* acceptEncoding, std::string& compressed);

// The endpoint's request handler: the route's answer, compressed as the request accepts, with
// the headers, queued on the connection.
MHD_Result Answer(std::span<const Path> routes, MHD_Connection* connection, const char* url, const char* method);

}  // namespace skv::metrics
