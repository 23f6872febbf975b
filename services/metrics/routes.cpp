#include "metrics/routes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/hooks.h"
#include "core/unique_fd.h"
#include "core/version.h"
#include "host/host.h"
#include "host/screen.h"
#include "metrics/exposition.h"
#include "metrics/history.h"
#include "metrics/page.h"
#include "metrics/query.h"
#include "metrics/stability_cache.h"
#include "metrics/state.h"
#include "metrics/web_data.h"

namespace skv::metrics {
namespace {

// Scripts and styles come only from this endpoint, and nothing is taken for another type.
constexpr const char* kContentSecurityPolicy = "default-src 'self'";
// The chart library is the size of a large script; anything past this is not it.
constexpr off_t kMostChartLibraryBytes = 8 * 1024 * 1024;

struct Answered {
    unsigned status = MHD_HTTP_OK;
    const char* type = "text/plain; charset=utf-8";
    MHD_Response* response = nullptr;
    bool live = true;  // changes from one request to the next: never kept by the browser
};

MHD_Response* Fixed(std::string_view text) {
    return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_PERSISTENT);
}

void FreeOwned(void* owned) { std::unique_ptr<std::string>(static_cast<std::string*>(owned)); }

// The body handed over whole, without a copy.
MHD_Response* Owned(std::string text) {
    auto owned = std::make_unique<std::string>(std::move(text));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        owned->size(), owned->data(), FreeOwned, owned.get());
    if (response) (void)owned.release();
    return response;
}

Answered Text(unsigned status, std::string_view text) { return {status, "text/plain; charset=utf-8", Fixed(text)}; }
// A query the route cannot take: the line says which parameter.
Answered Problem(std::string line) { return {MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8", Owned(std::move(line))}; }

Answered Page(MHD_Connection*) { return {MHD_HTTP_OK, "text/html; charset=utf-8", Owned(PageHtml(DeviceName(), ProgramVersion()))}; }
Answered Script(MHD_Connection*) { return {MHD_HTTP_OK, "text/javascript; charset=utf-8", Fixed(kPageScript), false}; }
Answered Style(MHD_Connection*) { return {MHD_HTTP_OK, "text/css; charset=utf-8", Fixed(kPageStyle), false}; }

Answered ChartLibrary(MHD_Connection*) {
    UniqueFd fd(hooks::ChartLibraryHidden() ? -1 : ::open(kChartLibraryPath, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMostChartLibraryBytes)
        return Text(MHD_HTTP_NOT_FOUND, "The chart library (Debian's libjs-dygraphs) is not installed here.\n");
    MHD_Response* response = MHD_create_response_from_fd(static_cast<std::size_t>(st.st_size), fd.Get());
    if (response) (void)fd.Release();  // the response closes it
    return {MHD_HTTP_OK, "text/javascript; charset=utf-8", response, false};
}

// The query's parameters as the parsers read them.
QueryArgument Arguments(MHD_Connection* connection) {
    return [connection](const char* key) { return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, key); };
}

// The program's own icon, kept by the browser: asked for by every page it loads.
Answered Icon(MHD_Connection*) {
    static const std::string icon = [] {
        std::vector<std::uint8_t> file;
        return host::ProgramIconFile(file) ? std::string(file.begin(), file.end()) : std::string();
    }();
    if (icon.empty()) return Text(MHD_HTTP_NOT_FOUND, "Not found\n");
    return {MHD_HTTP_OK, "image/vnd.microsoft.icon", Fixed(icon), false};
}

Answered ScreenPicture(MHD_Connection*) {
    std::string png;
    if (!ScreenPng(png)) return Text(MHD_HTTP_SERVICE_UNAVAILABLE, "The screen has not been drawn yet.\n");
    return {MHD_HTTP_OK, "image/png", Owned(std::move(png))};
}

// With ?from=N (the frame the page shows), what changed since rides along: one request a second
// follows the screen, and the picture and its frame cannot come from different moments. With
// &labels=S (the labels' serial it holds) only the labels changed since come; &run=R says which
// run of the monitor the page's frame and labels are from.
Answered Screen(MHD_Connection* connection) {
    ScreenQuery query;
    std::string problem;
    if (!ParseScreenQuery(Arguments(connection), query, problem)) return Problem(std::move(problem));
    if (!query.from) return {MHD_HTTP_OK, "application/json", Owned(ScreenJson())};
    const ScreenHeld held{query.run.value_or(RunToken()), *query.from, query.labels.value_or(0)};
    return {MHD_HTTP_OK, "application/json", Owned(ScreenJson(held, query.labels.has_value()))};
}

// What the page follows the screen by each second: the same answer, its patch's PNG as bytes
// rather than base64.
Answered ScreenFollowed(MHD_Connection* connection) {
    ScreenQuery query;
    std::string problem;
    if (!ParseScreenQuery(Arguments(connection), query, problem)) return Problem(std::move(problem));
    const ScreenHeld held{query.run.value_or(0), query.from.value_or(0), query.labels.value_or(0)};
    return {MHD_HTTP_OK, "application/octet-stream", Owned(ScreenBinary(held))};
}

// The history and its statistics over the span the query asks for: the page asks only for what
// it has not seen, or for the stretch it shows.
Answered HistoryData(MHD_Connection* connection) {
    std::string problem;
    const std::optional<Span> span = ParseSpan(Arguments(connection), problem);
    if (!span) return Problem(std::move(problem));
    return {MHD_HTTP_OK, "application/json", Owned(HistoryJson(*span))};
}

Answered HistoryTable(MHD_Connection* connection) {
    std::string problem;
    const std::optional<Span> span = ParseSpan(Arguments(connection), problem);
    if (!span) return Problem(std::move(problem));
    return {MHD_HTTP_OK, "text/csv; charset=utf-8", Owned(HistoryCsv(*span))};
}

Answered Allan(MHD_Connection* connection) {
    std::string problem;
    const std::optional<Span> span = ParseSpan(Arguments(connection), problem);
    if (!span) return Problem(std::move(problem));
    return {MHD_HTTP_OK, "application/json", Owned(StabilityJson(*span))};
}

Answered Metrics(MHD_Connection*) { return {MHD_HTTP_OK, kContentType, Owned(Render(Read(), ReadProcessStats()))}; }

struct Route {
    std::string_view path;
    Answered (*answer)(MHD_Connection*);
};
constexpr Route kRoutes[] = {
    {"/", Page},
    {"/page.js", Script},
    {"/page.css", Style},
    {"/dygraph.js", ChartLibrary},
    {"/favicon.ico", Icon},
    {"/screen.png", ScreenPicture},
    {"/screen.json", Screen},
    {"/screen.bin", ScreenFollowed},
    {"/history.json", HistoryData},
    {"/history.csv", HistoryTable},
    {"/adev.json", Allan},
    {"/metrics", Metrics},
};

}  // namespace

MHD_Result Answer(MHD_Connection* connection, const char* url, const char* method) {
    const Route* route = nullptr;
    for (const Route& r : kRoutes)
        if (r.path == url) route = &r;
    Answered a;
    const bool allowed = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 || std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!route)
        a = Text(MHD_HTTP_NOT_FOUND, "Not found\n");
    else if (!allowed)
        a = Text(MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed\n");
    else
        a = route->answer(connection);
    if (!a.response) return MHD_NO;
    MHD_add_response_header(a.response, MHD_HTTP_HEADER_CONTENT_TYPE, a.type);
    MHD_add_response_header(a.response, "Content-Security-Policy", kContentSecurityPolicy);
    MHD_add_response_header(a.response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(a.response, MHD_HTTP_HEADER_CACHE_CONTROL, a.live ? "no-store" : "max-age=3600");
    if (a.status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(a.response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    MHD_Result queued = MHD_queue_response(connection, a.status, a.response);
    MHD_destroy_response(a.response);
    return queued;
}

void OpenPage() {
    KeepHistory();
    host::KeepScreenCopy();
}

}  // namespace skv::metrics
