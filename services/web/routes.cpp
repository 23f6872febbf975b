#include "web/routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hooks.h"
#include "core/unique_fd.h"
#include "core/version.h"
#include "host/host.h"
#include "host/screen.h"
#include "metrics/exposition.h"
#include "metrics/history.h"
#include "web/page.h"
#include "web/query.h"
#include "http/server.h"
#include "web/stability_cache.h"
#include "metrics/state.h"
#include "web/web_data.h"

namespace skv::metrics {
namespace {

// The chart library is the size of a large script; anything past this is not it.
constexpr off_t kMostChartLibraryBytes = 8 * 1024 * 1024;

// A query the route cannot take: the line says which parameter.
Reply Problem(std::string line) { return {MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8", std::move(line)}; }
// Every permit was taken for as long as the request waited.
Reply Busy() { return Text(MHD_HTTP_SERVICE_UNAVAILABLE, "Busy with other large answers: ask again in a moment.\n"); }

Reply Page(const Query&) { return {MHD_HTTP_OK, "text/html; charset=utf-8", PageHtml(DeviceName(), ProgramVersion())}; }
Reply Script(const Query&) { return {MHD_HTTP_OK, "text/javascript; charset=utf-8", kPageScript, false}; }
Reply Style(const Query&) { return {MHD_HTTP_OK, "text/css; charset=utf-8", kPageStyle, false}; }

Reply ChartLibrary(const Query&) {
    UniqueFd fd(hooks::ChartLibraryHidden() ? -1 : ::open(kChartLibraryPath, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    std::string script;
    if (fd && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMostChartLibraryBytes) {
        script.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < script.size()) {
            const ssize_t n = ::read(fd.Get(), script.data() + got, script.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == script.size()) return {MHD_HTTP_OK, "text/javascript; charset=utf-8", std::move(script), false};
    }
    return Text(MHD_HTTP_NOT_FOUND, "The chart library (Debian's libjs-dygraphs) is not installed here.\n");
}

// The query's parameters as the parsers read them.
QueryArgument Arguments(const Query& query) {
    return [&query](const char* key) { return query.Argument(key); };
}

// A costly answer is made under a permit (http/permits.h), which its body keeps until sent;
// with none free in time, the client is told to come back.
template <typename Make>
Reply UnderPermit(bool costly, Make make) {
    Permit permit;
    if (costly && !(permit = Permit::Take())) return Busy();
    Reply reply = make();
    reply.permit = std::move(permit);
    return reply;
}

Reply ScreenPicture(const Query&) {
    return UnderPermit(true, [] {
        std::string png;
        if (!ScreenPng(png)) return Text(MHD_HTTP_SERVICE_UNAVAILABLE, "The screen has not been drawn yet.\n");
        return Reply{MHD_HTTP_OK, "image/png", std::move(png), true, false};
    });
}

// The program's own icon, kept by the browser: asked for by every page it loads.
Reply Icon(const Query&) {
    static const std::string icon = [] {
        std::vector<std::uint8_t> file;
        return host::ProgramIconFile(file) ? std::string(file.begin(), file.end()) : std::string();
    }();
    if (icon.empty()) return Text(MHD_HTTP_NOT_FOUND, "The program's icon is not here.\n");
    return {MHD_HTTP_OK, "image/vnd.microsoft.icon", std::string_view(icon), false, false};
}

// A page too far behind, or holding another run's frame, is sent the whole screen: a costly
// answer.
bool WholeScreen(const ScreenHeld& held) { return held.run != RunToken() || !host::ScreenChangeKnown(held.frame); }

// With ?from=N (the frame the page shows), what changed since rides along: one request a second
// follows the screen, and the picture and its frame cannot come from different moments. With
// &labels=S (the labels' serial it holds) only the labels changed since come; &run=R says which
// run of the monitor the page's frame and labels are from.
Reply Screen(const Query& query) {
    ScreenQuery screen;
    std::string problem;
    if (!ParseScreenQuery(Arguments(query), screen, problem)) return Problem(std::move(problem));
    if (!screen.from) return {MHD_HTTP_OK, "application/json", ScreenJson()};
    const ScreenHeld held{screen.run.value_or(RunToken()), *screen.from, screen.labels.value_or(0)};
    return UnderPermit(WholeScreen(held),
                       [&] { return Reply{MHD_HTTP_OK, "application/json", ScreenJson(held, screen.labels.has_value())}; });
}

// What the page follows the screen by each second: the same answer, its patch's PNG as bytes
// rather than base64 (the PNG is deflated already: compressing again gains little).
Reply ScreenFollowed(const Query& query) {
    ScreenQuery screen;
    std::string problem;
    if (!ParseScreenQuery(Arguments(query), screen, problem)) return Problem(std::move(problem));
    const ScreenHeld held{screen.run.value_or(0), screen.from.value_or(0), screen.labels.value_or(0)};
    return UnderPermit(WholeScreen(held), [&] { return Reply{MHD_HTTP_OK, "application/octet-stream", ScreenBinary(held)}; });
}

// Where the rest of a history cut at a day goes on: the same query from `next`.
std::string NextLink(std::string_view path, const Span& span, std::uint64_t next) {
    std::string link = "<" + std::string(path) + "?from=" + std::to_string(next);
    if (span.toTime != UINT64_MAX) link += "&to_time=" + std::to_string(span.toTime);
    if (span.locked) link += "&locked=1";
    return link + ">; rel=\"next\"";
}

// The history over the span the query asks for, a day of it at most: the page asks only for
// what it has not seen, or for the stretch it shows, and goes on from `next` for more.
Reply HistoryReply(const Query& query, std::string_view path, const char* type, HistoryAnswer (*make)(const Span&)) {
    std::string problem;
    const std::optional<Span> span = ParseSpan(Arguments(query), problem);
    if (!span) return Problem(std::move(problem));
    return UnderPermit(AnswerSeconds(*span) > kCheapAnswerSeconds, [&] {
        HistoryAnswer answer = make(*span);
        Reply reply{MHD_HTTP_OK, type, std::move(answer.text)};
        if (answer.held.more) reply.link = NextLink(path, *span, answer.held.next);
        return reply;
    });
}
Reply HistoryData(const Query& query) { return HistoryReply(query, "/history.json", "application/json", HistoryJson); }
Reply HistoryTable(const Query& query) { return HistoryReply(query, "/history.csv", "text/csv; charset=utf-8", HistoryCsv); }

// The statistics over the span: computed once for everyone who asks for it meanwhile.
Reply Allan(const Query& query) {
    std::string problem;
    const std::optional<Span> span = ParseSpan(Arguments(query), problem);
    if (!span) return Problem(std::move(problem));
    std::optional<std::string> json = StabilityJson(*span);
    if (!json) return Busy();
    return {MHD_HTTP_OK, "application/json", std::move(*json)};
}

Reply Metrics(const Query&) { return {MHD_HTTP_OK, kContentType, Render(Read(), ReadProcessStats())}; }

constexpr Path kRoutes[] = {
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
constexpr auto kPaths = [] {
    std::array<std::string_view, std::size(kRoutes)> paths{};
    for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = kRoutes[i].path;
    return paths;
}();

}  // namespace

Reply Route(std::string_view path, std::string_view method, const Query& query) {
    return Route(kRoutes, path, method, query);
}

std::span<const std::string_view> RoutePaths() { return kPaths; }

void OpenPage() {
    KeepHistory();
    host::KeepScreenCopy();
}

void StartEndpointOnce() { StartServerOnce({kRoutes, OpenPage}); }

namespace {
std::atomic<bool> g_startAtPublication{false};
}  // namespace

void StartAtFirstPublication() { g_startAtPublication.store(true, std::memory_order_relaxed); }

void StartEndpointIfAsked() {
    if (g_startAtPublication.load(std::memory_order_relaxed)) StartEndpointOnce();
}

}  // namespace skv::metrics
