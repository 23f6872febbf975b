// The web page's paths on the program's endpoint against a fed stream: the history holds what
// was sent, the Allan deviation of white phase noise, the screen's picture and values as the
// screen has them, and the safety of every answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/version.h"
#include "gdi_testing.h"
#include "harness/endpoint.h"
#include "harness/json_value.h"
#include "json_arrays.h"
#include "metrics/history_csv.h"
#include "screen_pictures.h"

namespace {

using namespace std::chrono_literals;
using e2e::operator+;

// Second i of a fed stream carries the time kStart + i, and the tests expect it back as sample
// number kStart + i.
constexpr long long kStart = 1'800'000'000;  // 2027-01-15T08:00:00Z
// Read straight from disk as the bytes /dygraph.js must answer with, and also asked for as a
// request path, which must give 404.
constexpr const char* kChartLibrary = "/usr/share/javascript/dygraphs/dygraph.min.js";

using Page = e2e::EndpointMonitor;

// Ten minutes of packets go out in a single Send, so the samples line up only if the program dates
// them by the clock in the packets and not by their arrival.
TEST_F(Page, HistoryHoldsEachPacketsValuesAndTheAllanDeviationOfWhiteNoise) {
    const double sigma = 10.0;  // ns
    const int seconds = 600;
    // A fixed seed gives the same noise on each run, so the 15% tolerance on the deviations below
    // does not pass one time and fail the next.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(sigma));
    std::vector<e2e::SupplementalFields> sent;
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < seconds; ++i) {
        // Neighbouring seconds differ in status, frequency, DAC and temperature, so a column
        // shifted by one sample shows up as a mismatch. The mode changes halfway, from 0 to 2 at
        // second 300.
        e2e::SupplementalFields o{.mode = i < 300 ? 0 : 2, .holdover = static_cast<std::uint32_t>(i), .status = i % 3,
                                  .pps = noise(random), .frequency = -0.001f * static_cast<float>(i),
                                  .dac = 2.0f + 0.0001f * static_cast<float>(i), .temperature = 40.0f + 0.01f * static_cast<float>(i % 50)};
        sent.push_back(o);
        stream = stream + e2e::Second(kStart + i, o);
    }
    ASSERT_TRUE(rx.Send(stream));
    // The poll hands back a body and not whether the condition was met, so the asserts below check
    // the numbering again.
    const std::string body =
        e2e::GetUntil(port, "/history.json", [&](const std::string& b) { return json::ReadNumber(b, "next") >= kStart + seconds; });
    // Samples are numbered by their second.
    ASSERT_EQ(json::ReadNumber(body, "first"), kStart) << body.substr(0, 200);
    // The end is exclusive: 600 samples starting at kStart give next = kStart + 600, the number
    // the following second would get.
    ASSERT_EQ(json::ReadNumber(body, "next"), kStart + seconds) << body.substr(0, 200);
    // The elements stay text: numbers are converted where they are compared, and a missing value
    // reads as the word null.
    json::Arrays h = json::ReadArrays(body);
    for (const char* key : {"t", "pps_ns", "mhz_ppb", "dac_v", "temp_c", "mode", "gps_status", "connected"})
        ASSERT_EQ(h[key].size(), static_cast<std::size_t>(seconds)) << key;
    // The newest sample's supplemental may still have been on its way at the last look.
    for (int i = 0; i + 1 < seconds; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(h["t"][i], std::to_string(kStart + i));
        // Exact equality of floats is meant: the JSON must print enough digits for strtof to give
        // back the very float that was sent. The same holds for the three columns after it.
        EXPECT_EQ(std::strtof(h["pps_ns"][i].c_str(), nullptr), sent[i].pps);
        EXPECT_EQ(std::strtof(h["mhz_ppb"][i].c_str(), nullptr), sent[i].frequency);
        EXPECT_EQ(std::strtof(h["dac_v"][i].c_str(), nullptr), sent[i].dac);
        EXPECT_EQ(std::strtof(h["temp_c"][i].c_str(), nullptr), sent[i].temperature);
        EXPECT_EQ(h["mode"][i], std::to_string(sent[i].mode));
        EXPECT_EQ(h["gps_status"][i], std::to_string(sent[i].status));
        EXPECT_EQ(h["connected"][i], "true");
        // One bad second is enough to report; without the break a shifted column would print its
        // failures for hundreds of seconds.
        if (HasFailure()) break;
    }

    // The newest second's supplemental packet may still have been on its way at that look; the
    // deviation takes only the seconds that have their values.
    const auto newest = [&](const std::string& b) {
        const std::vector<std::string> pps = json::ReadArrays(b)["pps_ns"];
        // A history still short of 600 samples counts as null too, which keeps the poll going and
        // the index in range.
        return pps.size() >= static_cast<std::size_t>(seconds) ? pps[seconds - 1] : "null";
    };
    ASSERT_NE(newest(e2e::GetUntil(port, "/history.json", [&](const std::string& b) { return newest(b) != "null"; })), "null");
    auto adev = http::Get(port, "/adev.json");
    ASSERT_TRUE(adev && adev->status == 200);
    json::Arrays a = json::ReadArrays(adev->body);
    ASSERT_GE(a["tau_seconds"].size(), 3u) << adev->body;
    for (std::size_t k = 0; k < 3; ++k) {
        const double tau = std::strtod(a["tau_seconds"][k].c_str(), nullptr);
        // White phase noise has an Allan deviation of sqrt(3) * sigma / tau, with sigma turned
        // from nanoseconds to seconds. For 10 ns that is about 1.73e-8 at 1 s, 8.66e-9 at 2 s and
        // 4.33e-9 at 4 s.
        const double expected = std::sqrt(3.0) * sigma * 1e-9 / tau;
        // The averaging times go up by doubling: 1, 2 and 4 seconds for the first three entries.
        EXPECT_EQ(tau, 1 << k);
        EXPECT_NEAR(std::strtod(a["adev"][k].c_str(), nullptr), expected, 0.15 * expected) << "tau " << tau;
        // Overlapping second differences span 2 * tau samples, so 600 seconds leave 600 - 2 * tau
        // terms: 598, 596 and 592. A single second without its value would lower these counts,
        // which is why the test waited for the newest one.
        EXPECT_EQ(a["n"][k], std::to_string(seconds - 2 * (1 << k)));
    }

    // The line falls silent: "No contact" is marked once, a second after the data.
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::DATE) == "No contact"; }));
    // Starting at the last second with data limits the answer to that sample and whatever follows
    // it, so a size of two means exactly one mark was added.
    h = json::ReadArrays(e2e::GetUntil(port, "/history.json?from=" + std::to_string(kStart + seconds - 1),
                                       [](const std::string& b) { return json::ReadArrays(b)["t"].size() == 2; }));
    EXPECT_EQ(h["t"], (std::vector<std::string>{std::to_string(kStart + seconds - 1), std::to_string(kStart + seconds)}));
    EXPECT_EQ(h["connected"], (std::vector<std::string>{"true", "false"}));
    // The mark carries no measurement: the last offset must not be repeated into the gap.
    EXPECT_EQ(h["pps_ns"][1], "null");
}

// Two hundred seconds: locked, then fifty in holdover with the critical alarms raised, then locked
// again. The seconds asked for are what the history holds in the span, the table is the JSON's
// rows, and the deviations are over those seconds alone.
TEST_F(Page, SpansLockedSecondsAndTheTableAnswerAsAsked) {
    const int seconds = 200;
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < seconds; ++i) {
        // The holdover is the half-open range 100 to 149, so 150 of the 200 seconds are locked, in
        // two runs of 100 and 50.
        const bool holdover = i >= 100 && i < 150;
        // The minor alarm starts inside the holdover and outlasts it, so its column cannot be
        // mistaken for the critical one. The offsets cycle through -2 to 2; second 199 has 199 % 5
        // = 4 and so the value 2, which the wait below looks for.
        stream = stream + e2e::Second(kStart + i, {.mode = holdover ? 2 : 0, .critical = static_cast<std::uint16_t>(holdover ? 4 : 0),
                                                   .minor = static_cast<std::uint16_t>(i >= 120 ? 1 : 0),
                                                   .pps = static_cast<float>(i % 5) - 2.0f, .frequency = 0.25f, .dac = 2.0f,
                                                   .temperature = 40.0f});
    }
    ASSERT_TRUE(rx.Send(stream));
    // Packets are handled in order, so once the last second has its offset the history is complete
    // and the counts below hold still.
    e2e::GetUntil(port, "/history.json?from=" + std::to_string(kStart + seconds - 1),
                  [](const std::string& b) { return json::ReadArrays(b)["pps_ns"] == std::vector<std::string>{"2"}; });
    const std::string all = std::to_string(kStart), next = std::to_string(kStart + seconds);
    auto at = [](int i) { return std::to_string(kStart + i); };
    struct Case {
        std::string query;
        long long first;
        std::size_t count;
    };
    // Both ends of a time span are included: 10 to 19 is ten seconds, and adding from=15 leaves
    // five. Past the end the answer is empty and first equals next. locked=1 from second 100 skips
    // the holdover and starts at 150, leaving 50 seconds, while locked=0 filters nothing and gives
    // 100.
    const Case cases[] = {
        {"", kStart, 200},
        // first and next are the held seconds, never the asked ones.
        {"?from=1", kStart, 200},
        {"?from=" + at(500), kStart + seconds, 0},
        {"?from_time=" + at(10) + "&to_time=" + at(19), kStart + 10, 10},
        {"?from_time=" + at(10) + "&to_time=" + at(19) + "&from=" + at(15), kStart + 15, 5},
        {"?to_time=" + at(0), kStart, 1},
        {"?locked=1", kStart, 150},
        {"?locked=1&from_time=" + at(100), kStart + 150, 50},
        {"?locked=0&from_time=" + at(100), kStart + 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto reply = http::Get(port, "/history.json" + c.query);
        ASSERT_TRUE(reply && reply->status == 200);
        EXPECT_EQ(json::ReadNumber(reply->body, "first"), c.first);
        // The end of the held history is given even where to_time cuts the answer short, as for
        // the single second of to_time = kStart.
        EXPECT_EQ(json::ReadNumber(reply->body, "next"), kStart + seconds);
        const json::Arrays h = json::ReadArrays(reply->body);
        // An assert and not an expectation, because the loop below indexes these columns by row.
        ASSERT_EQ(h.at("t").size(), c.count);

        // The same seconds as rows, every value as the JSON has it.
        auto table = http::Get(port, "/history.csv" + c.query);
        ASSERT_TRUE(table && table->status == 200);
        EXPECT_EQ(e2e::Header(*table, "Content-Type"), "text/csv; charset=utf-8");
        std::vector<skv::metrics::Sample> rows;
        // The count returned must be the whole length of the body, so no text is left over behind
        // the last row. The heading line must not come out as a row either, which the row count
        // below confirms, also for the empty answer.
        EXPECT_EQ(skv::metrics::ReadCsvRows(table->body, rows), table->body.size());
        ASSERT_EQ(table->body.rfind("utc,pps_ns,", 0), 0u) << table->body.substr(0, 80);
        ASSERT_EQ(rows.size(), c.count);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::to_string(rows[i].t), h.at("t")[i]);
            // Both sides are floats read back from text, so the table and the JSON must each print
            // the value without loss.
            EXPECT_EQ(std::strtof(h.at("pps_ns")[i].c_str(), nullptr), rows[i].ppsNs);
            EXPECT_EQ(std::strtof(h.at("mhz_ppb")[i].c_str(), nullptr), rows[i].mhzPpb);
            EXPECT_EQ(h.at("mode")[i], std::to_string(rows[i].mode));
            EXPECT_EQ(h.at("critical_alarms")[i], std::to_string(rows[i].criticalAlarms));
            EXPECT_EQ(h.at("minor_alarms")[i], std::to_string(rows[i].minorAlarms));
            // Taken from the row's own time and not from i, because a filtered answer leaves
            // seconds out: with locked=1, row 100 is second 150.
            const int second = static_cast<int>(rows[i].t - kStart);
            EXPECT_EQ(rows[i].criticalAlarms, second >= 100 && second < 150 ? 4 : 0);
            EXPECT_EQ(rows[i].minorAlarms, second >= 120 ? 1 : 0);
            if (HasFailure()) break;
        }
    }

    // The deviations count the terms of the seconds asked for alone.
    struct Terms {
        std::string query;
        std::string n;
    };
    // The first entry is for a tau of one second, where an unbroken run of N seconds gives N - 2
    // terms. The locked seconds give 98 + 48 = 146; joining the two runs across the holdover would
    // wrongly give 148.
    const Terms terms[] = {
        {"", "198"},
        {"?locked=1", "146"},  // runs of 100 and 50
        {"?from_time=" + at(0) + "&to_time=" + at(99), "98"},
        {"?from=" + at(150), "48"},
    };
    for (const Terms& c : terms) {
        SCOPED_TRACE(c.query);
        auto reply = http::Get(port, "/adev.json" + c.query);
        ASSERT_TRUE(reply && reply->status == 200);
        const json::Arrays a = json::ReadArrays(reply->body);
        ASSERT_FALSE(a.at("n").empty()) << reply->body;
        EXPECT_EQ(a.at("n")[0], c.n);
        // One index stands for the same tau in every column, so the deviations and their bounds
        // must be as long as the list of averaging times.
        for (const char* key : {"adev", "adev_lo", "adev_hi", "mdev", "mdev_lo", "mdev_hi", "tdev", "tdev_lo", "tdev_hi",
                                "hdev", "hdev_lo", "hdev_hi"})
            EXPECT_EQ(a.at(key).size(), a.at("tau_seconds").size()) << key;
    }

    // A parameter that is not what it must be is refused, the same on every path that takes it.
    const char* refused[] = {"from=12abc", "from=-1",        "from=",           "from=+5",       "from=%2012",
                             "from=1e3",   "from=99999999999999999999", "from_time=1.5", "to_time=abc",
                             "locked=yes", "locked=2",       "locked=",         "from_time=20&to_time=10"};
    // Several of these would get through a plain strtoll: it reads 12 from "12abc", accepts "+5",
    // and skips the blank that %20 decodes to. The number of twenty nines does not fit in 64 bits.
    // In the last query both times are well formed, but the span ends before it begins.
    for (const char* path : {"/history.json", "/history.csv", "/adev.json", "/screen.json"})
        for (const char* query : refused) {
            const std::string asked = std::string(path) + "?" + query;
            // Of these parameters only from is tried on the screen's path. The match is anchored
            // at the start and includes the equals sign, so from_time is left out as well.
            if (std::string(path) == "/screen.json" && std::string(query).rfind("from=", 0) != 0) continue;
            auto reply = http::Get(port, asked);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 400) << asked;
            EXPECT_EQ(e2e::Header(*reply, "Content-Type"), "text/plain; charset=utf-8") << asked;
        }
}

TEST_F(Page, EveryAnswerCarriesThePolicyAndOnlyGetAndHeadAreServed) {
    // Checked first, so that a machine without the library fails here with a message that says
    // what to install, not further down with a puzzling status.
    ASSERT_EQ(access(kChartLibrary, R_OK), 0) << kChartLibrary << " is missing: scripts/deps installs libjs-dygraphs";
    ASSERT_TRUE(rx.Send(e2e::Second(kStart, {.pps = 1.5f})));
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::PPS) == "+1.50 ns"; }));
    struct Case {
        const char* path;
        int status;
        const char* type;
    };
    // The last five paths must not exist: neither the library's own name and place on disk nor a
    // path climbing out of /dygraph.js may lead to a file.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/page.js", 200, "text/javascript; charset=utf-8"},
        {"/page.css", 200, "text/css; charset=utf-8"},
        {"/dygraph.js", 200, "text/javascript; charset=utf-8"},
        {"/favicon.ico", 200, "image/vnd.microsoft.icon"},
        {"/screen.png", 200, "image/png"},
        {"/screen.json?from=0", 200, "application/json"},
        {"/screen.json", 200, "application/json"},
        {"/screen.bin", 200, "application/octet-stream"},
        {"/history.json", 200, "application/json"},
        {"/history.csv", 200, "text/csv; charset=utf-8"},
        {"/adev.json", 200, "application/json"},
        {"/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
        {"/index.html", 404, "text/plain; charset=utf-8"},
        {"/dygraph.min.js.map", 404, "text/plain; charset=utf-8"},
        {"/usr/share/javascript/dygraphs/dygraph.min.js", 404, "text/plain; charset=utf-8"},
        {"/dygraph.js/../../../etc/passwd", 404, "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(method);
            // The request is spelled out because the method varies. Connection: close asks the
            // server to end the connection after its answer.
            auto reply = http::Exchange(port, std::string(method) + " " + c.path +
                                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, c.status);
            EXPECT_EQ(e2e::Header(*reply, "Content-Type"), c.type);
            // This policy has the browser load scripts, styles and pictures from this endpoint
            // alone, and nosniff holds it to the declared type. The 404 answers must carry both
            // headers too.
            EXPECT_EQ(e2e::Header(*reply, "Content-Security-Policy"), "default-src 'self'");
            EXPECT_EQ(e2e::Header(*reply, "X-Content-Type-Options"), "nosniff");
            // HEAD gives the status and headers of GET, checked above for both methods, but no
            // body.
            if (std::string(method) == "HEAD") {
                EXPECT_EQ(reply->body, "");
            } else {
                EXPECT_FALSE(reply->body.empty());
            }
        }
        auto post = http::Exchange(port, std::string("POST ") + c.path +
                                             " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
        ASSERT_TRUE(post);
        // The path is judged before the method: a known path refuses POST with 405, an unknown one
        // stays 404.
        EXPECT_EQ(post->status, c.status == 200 ? 405 : 404);
    }
    // The chart library is the one file at its one place, whatever the request adds.
    const std::string library = e2e::ReadFile(kChartLibrary);
    for (const char* path : {"/dygraph.js", "/dygraph.js?file=/etc/passwd", "/dygraph.js?../../../../etc/passwd"}) {
        auto reply = http::Get(port, path);
        ASSERT_TRUE(reply);
        // Comparing the full contents shows that the query has no say in which file is sent.
        EXPECT_EQ(reply->body, library) << path;
    }
    auto page = http::Get(port, "/page.css?/etc/passwd");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, http::Get(port, "/page.css")->body);
}

// Every address the page, its script and its style name is this endpoint's own.
void ExpectNoOtherHost(const std::string& name, const std::string& text) {
    SCOPED_TRACE(name);
    // No absolute address at all may appear, not even in a comment of the script or the style.
    EXPECT_EQ(text.find("://"), std::string::npos);
    // An address beginning with two slashes takes the page's scheme but may name another host.
    // Only slashes right after a quote or bracket are caught, so an ordinary // comment in the
    // script passes.
    for (const char* quote : {"'//", "\"//", "(//", "`//"}) EXPECT_EQ(text.find(quote), std::string::npos) << quote;
    for (const char* attribute : {"src=\"", "href=\""})
        for (std::size_t at = 0; (at = text.find(attribute, at)) != std::string::npos; ++at) {
            // Two characters decide: "/p" from "/page.css" passes, "//" fails, and so does a
            // relative name. The loop's ++at steps past this match so that the next search finds
            // the following one.
            const std::string value = text.substr(at + std::strlen(attribute), 2);
            EXPECT_TRUE(value[0] == '/' && value[1] != '/') << text.substr(at, 40);
        }
}

TEST(PageText, NamesTheDeviceAndTheVersionAndNoOtherHost) {
    e2e::Receiver rx;
    ASSERT_TRUE(rx.ok());
    // A device name with markup in it stays text.
    const std::string dir = e2e::MakeTempDir();
    // The name holds the five characters that HTML text and attributes need escaped: < > & and
    // both quotes.
    const std::string line = dir + "/line<b>&\"x'";
    // The program opens the receiver's line through this link, so the odd name is the one it is
    // given as its device.
    ASSERT_EQ(symlink(rx.path().c_str(), line.c_str()), 0);
    // Port 0 lets the system pick a free port, which is then read back from the running program.
    e2e::Program program(e2e::Options{line, {}, {"SKELVORIN_METRICS=127.0.0.1:0"}});
    ASSERT_TRUE(e2e::WaitShown(program)) << program.Stderr();
    const int port = e2e::MetricsPort(program);
    auto page = http::Get(port, "/");
    ASSERT_TRUE(page && page->status == 200);
    const std::string shown = dir + "/line&lt;b&gt;&amp;&quot;x&#39;";
    EXPECT_NE(page->body.find("<title>Skelvorin: " + shown + "</title>"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("<code id=\"device\">" + shown + "</code>"), std::string::npos);
    EXPECT_NE(page->body.find(skv::ProgramVersion()), std::string::npos);
    // This also means the page's own markup must do without a <b> element, or the check would fail
    // for the wrong reason.
    EXPECT_EQ(page->body.find("<b>"), std::string::npos);
    ExpectNoOtherHost("/", page->body);
    for (const char* path : {"/page.js", "/page.css"}) ExpectNoOtherHost(path, http::Get(port, path)->body);
    auto screen = http::Get(port, "/screen.json");
    ASSERT_TRUE(screen);
    EXPECT_NE(screen->body.find("\"version\":\"" + std::string(skv::ProgramVersion()) + "\""), std::string::npos)
        << screen->body;
    // JSON has other rules than HTML: here just the double quote gets a backslash, and the angle
    // brackets, ampersand and single quote go out as they are.
    EXPECT_NE(screen->body.find("line<b>&\\\"x'"), std::string::npos) << screen->body;
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    // The link has to go first, since rmdir removes only an empty directory.
    unlink(line.c_str());
    rmdir(dir.c_str());
}

// The labels' paint is seen in the trace before the UI thread, idle again, copies the screen for
// the endpoint: a page that asks in between (on a loaded machine, often) gets the copy before.
// Each snapshot the program is asked for is written in an idle pass of its own, before that
// pass's copy: once a second one is written, the copy of all painted before the first is made.
void UntilCopied(e2e::Program& program) {
    // An ASSERT leaves only the function it stands in, so a failed snapshot is recorded here while
    // the calling test carries on.
    ASSERT_FALSE(program.Snapshot("settled-1.png").empty());
    ASSERT_FALSE(program.Snapshot("settled-2.png").empty());
}

// The screen's JSON for a page showing frame `since`, once the screen has moved past it, shows
// `text` in a label and holds still (nothing new since the frame it gives, twice 100 ms apart:
// the copy the page gets may come a while after the labels are painted).
std::optional<std::string> StillScreen(int port, int since, const std::string& text = "") {
    // Measured on the steady clock, so a change of the system's time neither cuts the wait short
    // nor stretches it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // An answer without a patch means nothing was painted after that frame. A request that fails
    // counts as not still.
    const auto still = [&](int frame) {
        auto again = http::Get(port, "/screen.json?from=" + std::to_string(frame));
        return again && again->body.find("\"patch\"") == std::string::npos;
    };
    do {
        auto now = http::Get(port, "/screen.json?from=" + std::to_string(since));
        // A failed request ends the wait at once, without retrying until the deadline.
        if (!now || now->status != 200) return std::nullopt;
        const int frame = static_cast<int>(json::ReadNumber(now->body, "frame"));
        // The text is looked for as it stands in the JSON, so it must not hold a character that
        // JSON escapes. An empty text accepts any screen.
        const bool shows = text.empty() || now->body.find("\"text\":\"" + text + "\"") != std::string::npos;
        if (frame > since && shows && still(frame)) {
            std::this_thread::sleep_for(100ms);
            // The body returned is the one fetched before the two checks, so its patch covers
            // everything from since up to its own frame. A caller can draw it straight onto the
            // picture it holds for since.
            if (still(frame)) return now->body;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::vector<RECT> PatchRects(const std::string& body) {
    // Reading starts at the patch, so arrays before it cannot be taken for its rectangles. The
    // body must have a patch: without one find gives npos and substr throws std::out_of_range.
    return pictures::Rects(json::ReadArrays(body.substr(body.find("\"patch\":")))["rects"]);
}

std::string PatchPng(const std::string& body) {
    const std::string key = "\"png\":\"";
    const std::size_t at = body.find(key);
    if (at == std::string::npos) return "";
    // Base64 contains neither quotes nor backslashes, so the next quote ends the value.
    return pictures::FromBase64(body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size()));
}

TEST_F(Page, TheScreenFollowsByWhatChangedSinceThePagesFrame) {
    ASSERT_TRUE(rx.Send(e2e::Second(kStart, {.pps = 1.5f})));
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::PPS) == "+1.50 ns"; }));
    std::optional<std::string> first;
    {
        // With the line silent the date would turn to "No contact" and repaint the screen during
        // the waits. The block ends this feed before the next second is sent, so that old values
        // do not follow the new ones.
        e2e::KeepAlive alive(rx, e2e::Supplemental({.pps = 1.5f}));
        UntilCopied(*program);
        first = StillScreen(port, 0, "+1.50 ns");
    }
    ASSERT_TRUE(first) << "the screen does not hold still";
    // A page that holds nothing asks from frame 0 and gets one rectangle over the whole screen,
    // 240 * 320 = 76800 pixels.
    const std::vector<RECT> whole = PatchRects(*first);
    ASSERT_EQ(whole.size(), 1u) << *first;
    EXPECT_EQ(pictures::Area(whole), 240 * 320);
    // Plays the page's canvas: it is kept for the whole test, and the later patch is drawn over
    // what the first one left.
    std::vector<std::uint32_t> shown(240 * 320);
    ASSERT_TRUE(pictures::Draw(shown, PatchPng(*first), whole));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two lists of 76800 pixels.
    EXPECT_TRUE(shown == pictures::Decode(http::Get(port, "/screen.png")->body).pixels);

    // The next second: its clock and values, sent apart.
    const e2e::SupplementalFields next{.pps = -2.25f, .dac = 1.25f};
    ASSERT_TRUE(rx.Send(e2e::Second(kStart + 1, next)));
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::PPS) == "-2.25 ns"; }));
    e2e::KeepAlive alive(rx, e2e::Supplemental(next));
    UntilCopied(*program);
    const int frame = static_cast<int>(json::ReadNumber(*first, "frame"));
    const std::optional<std::string> patch = StillScreen(port, frame, "-2.25 ns");
    ASSERT_TRUE(patch);
    EXPECT_GT(json::ReadNumber(*patch, "frame"), frame);
    const std::vector<RECT> rects = PatchRects(*patch);
    // The labels that change lie apart, so the patch must be several small rectangles and not one
    // box around them. Together they must cover less than a quarter of the screen, 19200 pixels.
    EXPECT_GT(rects.size(), 1u) << *patch;
    EXPECT_LT(pictures::Area(rects), 240 * 320 / 4) << *patch;
    ASSERT_TRUE(pictures::Draw(shown, PatchPng(*patch), rects)) << *patch;
    // Pixels outside the rectangles still come from the first frame, so equality here proves that
    // the patch left out nothing that changed.
    EXPECT_TRUE(shown == pictures::Decode(http::Get(port, "/screen.png")->body).pixels);
}

// Each label's text by id, from the labels of a /screen.json.
std::map<int, std::string> LabelTexts(const json::Value& screen) {
    // Keyed by id, so two answers compare equal whatever order their labels come in.
    std::map<int, std::string> out;
    for (const json::Value& l : screen["labels"].Items()) out[static_cast<int>(l["id"].Number())] = l["text"].String();
    return out;
}

TEST_F(Page, TheLabelsComeOnlyWhenTheyChangedSinceWhatThePageHolds) {
    const auto get = [&](const std::string& path) { return json::Value::Parse(http::Get(port, path)->body); };
    ASSERT_TRUE(rx.Send(e2e::Second(kStart, {.pps = 1.5f})));
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::PPS) == "+1.50 ns"; }));
    json::Value first;
    {
        e2e::KeepAlive alive(rx, e2e::Supplemental({.pps = 1.5f}));
        ASSERT_TRUE(StillScreen(port, 0, "+1.50 ns"));
        // Serial 0 stands for a page that holds no labels yet, and so brings the whole set. It is
        // asked while the feed still runs, so that it describes the screen that was just found
        // still.
        first = get("/screen.json?from=0&labels=0");
    }
    ASSERT_TRUE(first["labels_whole"].Bool());
    ASSERT_EQ(first["labels"].Size(), 21u);
    EXPECT_TRUE(first["labels"][0].Has("x") && first["labels"][0].Has("line")) << "a whole label has its place";
    // JSON numbers are read as doubles; the cast makes to_string print a plain integer, without
    // the ".000000" that the query parser would refuse.
    const std::string run = std::to_string(static_cast<std::uint64_t>(first["run"].Number()));
    const std::string serial = std::to_string(static_cast<std::uint64_t>(first["labels_serial"].Number()));
    const std::string frame = std::to_string(static_cast<std::uint64_t>(first["frame"].Number()));

    // The next second: its clock, its PPS offset and the mode (with its colour) change, nothing else.
    const e2e::SupplementalFields holding{.mode = 2, .holdover = 5, .pps = -2.25f};
    ASSERT_TRUE(rx.Send(e2e::Second(kStart + 1, holding)));
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::PPS) == "-2.25 ns"; }));
    e2e::KeepAlive alive(rx, e2e::Supplemental(holding));
    ASSERT_TRUE(StillScreen(port, std::stoi(frame), "-2.25 ns"));
    // The expected changes are worked out from two complete sets, independently of the reduced
    // answer that is tested against them.
    const std::map<int, std::string> before = LabelTexts(first), after = LabelTexts(get("/screen.json"));
    std::map<int, std::string> changed;
    for (const auto& [id, text] : after)
        if (before.at(id) != text) changed[id] = text;
    ASSERT_EQ(changed.size(), 3u) << [&] {
        std::string all;
        for (const auto& [id, text] : changed) all += std::to_string(id) + " '" + before.at(id) + "' -> '" + text + "'\n";
        return all;
    }();
    EXPECT_EQ(changed.at(e2e::PPS), "-2.25 ns");

    // What a page sends back on its next request: the frame it shows, the serial of its labels and
    // the run both belong to.
    const std::string held = "?from=" + frame + "&labels=" + serial + "&run=" + run;
    const std::string nextBody = http::Get(port, "/screen.json" + held)->body;
    const json::Value next = json::Value::Parse(nextBody);
    EXPECT_FALSE(next["labels_whole"].Bool());
    EXPECT_EQ(LabelTexts(next), changed);
    for (const json::Value& l : next["labels"].Items()) {
        SCOPED_TRACE(l["text"].String());
        EXPECT_FALSE(l.Has("x")) << "a label's place comes only with the whole set";
        // Its colour only where it changed.
        EXPECT_EQ(l["color"].String(), static_cast<int>(l["id"].Number()) == e2e::MODE ? "#FFFF00" : "");
    }
    EXPECT_FALSE(next.Has("device") || next.Has("version")) << "they come with the whole set";
    EXPECT_TRUE(next.Has("patch"));
    // The same in binary: the JSON's length, the JSON with the PNG's length, the PNG's bytes.
    const std::string binary = http::Get(port, "/screen.bin" + held)->body;
    ASSERT_GT(binary.size(), 4u);
    // Four bytes, highest first: 00 00 01 2C is 300, so the JSON takes bytes 4 to 303 and the PNG
    // starts at 304. The casts to unsigned char matter where char is signed, as a byte from 80 up
    // would otherwise spread its sign over the higher bits.
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(binary[0])) << 24 |
                               static_cast<std::size_t>(static_cast<unsigned char>(binary[1])) << 16 |
                               static_cast<std::size_t>(static_cast<unsigned char>(binary[2])) << 8 |
                               static_cast<unsigned char>(binary[3]);
    // Checked before the body is cut, so a wrong length fails here and not as an odd parse error.
    ASSERT_LE(4 + length, binary.size());
    const json::Value head = json::Value::Parse(binary.substr(4, length));
    EXPECT_EQ(LabelTexts(head), changed);
    EXPECT_EQ(head["patch"]["rects"].Size(), next["patch"]["rects"].Size());
    EXPECT_FALSE(head["patch"].Has("png"));
    EXPECT_EQ(head["patch"]["png_bytes"].Number(), static_cast<double>(binary.size() - 4 - length));
    // The JSON and binary answers come from separate requests, so this holds only while the screen
    // stays still between them; the running feed sees to that.
    EXPECT_EQ(binary.substr(4 + length), PatchPng(nextBody));
    const std::string now = std::to_string(static_cast<std::uint64_t>(next["labels_serial"].Number()));
    EXPECT_NE(now, serial);

    struct Case {
        const char* name;
        std::string query;
        std::size_t labels;
        bool wholeLabels, wholeScreen;
    };
    // A digit is appended to make a number that was not given out: run 7 becomes 71, serial 5
    // becomes 59. A foreign run voids both the frame and the serial, so everything comes whole. An
    // unknown serial voids the labels alone, and the picture is still sent as changes since the
    // frame.
    const Case cases[] = {
        {"nothing changed since", "from=" + std::to_string(static_cast<std::uint64_t>(next["frame"].Number())) + "&labels=" + now + "&run=" + run,
         0, false, false},
        {"from another run", "from=" + frame + "&labels=" + serial + "&run=" + run + "1", 21, true, true},
        {"a serial not given yet", "from=" + frame + "&labels=" + now + "9&run=" + run, 21, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value got = get("/screen.json?" + c.query);
        EXPECT_EQ(got["labels_whole"].Bool(), c.wholeLabels);
        EXPECT_EQ(got["labels"].Size(), c.labels);
        // Each rectangle is four numbers in a flat list, so a size of four means a single one, and
        // its third number is 240 for the full screen. With no patch the size is not four, and the
        // list is not indexed.
        EXPECT_EQ(got["patch"]["rects"].Size() == 4 && got["patch"]["rects"][2].Number() == 240, c.wholeScreen) << "the whole screen";
    }
    // A reader that names no serial gets every label, as before.
    const json::Value plain = get("/screen.json?from=" + frame);
    EXPECT_EQ(plain["labels"].Size(), 21u);
    EXPECT_FALSE(plain.Has("labels_serial"));
}

TEST_F(Page, TheScreenPictureIsTheSnapshotsPixelsAndTheValuesTheLabelsAsPainted) {
    const e2e::SupplementalFields shown{.mode = 2, .holdover = 75, .critical = 0x12, .pps = -3.25f, .dac = 1.5f};
    ASSERT_TRUE(rx.Send(e2e::Second(kStart, shown)));
    // Waits for four labels together, since the screen is compared pixel by pixel and must have
    // its values painted. The alarms show as four hex digits, so 0x12 reads "0012".
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) {
        return s.Shown(e2e::DAC) == "+1.5000 v" && s.Shown(e2e::TEMP) == "0.0 C" && s.Shown(e2e::CRIT) == "0012" &&
               s.Shown(e2e::MINOR) == "0000";
    }));
    e2e::KeepAlive alive(rx, e2e::Supplemental(shown));
    pictures::Picture snapshot;
    ASSERT_TRUE(skv::testing::ReadPng(program->Snapshot("snapshot.png").c_str(), snapshot.width, snapshot.height,
                                      snapshot.pixels));
    // The snapshot is written before the copy for the endpoint is made in the same pass, so
    // without this wait /screen.png could still be an older picture.
    UntilCopied(*program);
    auto png = http::Get(port, "/screen.png");
    ASSERT_TRUE(png && png->status == 200);
    const pictures::Picture served = pictures::Decode(png->body);
    EXPECT_EQ(served.width, 240);
    EXPECT_EQ(served.height, 320);
    EXPECT_TRUE(served.pixels == snapshot.pixels);

    // The values: every label's text and colour as it last painted.
    const std::string body = http::Get(port, "/screen.json")->body;
    const e2e::Screen& s = program->screen();
    for (int id = e2e::HOURS; id <= e2e::MINOR; ++id) {
        SCOPED_TRACE(id);
        // The comma after the number keeps id 1 from matching id 10.
        const std::string label = "{\"id\":" + std::to_string(id) + ",";
        const std::size_t at = body.find(label);
        ASSERT_NE(at, std::string::npos) << body;
        // A label's entry has no nested object, so the next closing brace ends it and the checks
        // below cannot match a neighbour's text or colour.
        const std::string entry = body.substr(at, body.find('}', at) - at);
        EXPECT_NE(entry.find("\"text\":\"" + s.Shown(id) + "\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("\"color\":\"#" + s.Color(id) + "\""), std::string::npos) << entry;
    }
    // Pins the mode label literally, leading blanks included: the loop above only shows that the
    // JSON and the trace agree, not that the 75 seconds sent are what they say.
    EXPECT_NE(body.find("\"text\":\"   Auto Holdover (75 s)\",\"color\":\"#FFFF00\""), std::string::npos) << body;
}

}  // namespace
