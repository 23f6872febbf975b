// The web page's script in Debian's chromium against a monitor made up here: every request the
// page makes is answered by the test through the browser's protocol, so each case says exactly
// what the monitor sends (an older monitor without the newer fields too), and nothing listens
// on any port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/version.h"
#include "gdi/snapshot.h"
#include "harness/devtools.h"
#include "harness/e2e.h"
#include "web/page.h"
#include "web/web_data.h"
#include "screen_pictures.h"

namespace {

using namespace std::chrono_literals;

// Each case counts its seconds from this whole hour, so an index turns straight into a clock time:
// second 200 is 08:03:20, second 450 is 08:07:30. The event lists and axis labels expected below
// are worked out that way.
constexpr long long kStart = 1'800'000'000;  // 2027-01-15T08:00:00Z
// The browser never has to reach this address: the requests are intercepted and handed to
// MadeUpMonitor, which strips this prefix to get the path and answers 404 for a URL that does not
// begin with it.
constexpr const char* kOrigin = "http://127.0.0.1:9";
// Served to the page as /dygraph.js. SetUp checks that it can be read, because Slurp gives an
// empty string for a file it cannot open and the page would then fail far from the cause.
constexpr const char* kChartLibrary = "/usr/share/javascript/dygraphs/dygraph.min.js";
// A browser takes a while to start and draw on a loaded machine; nothing passes by waiting.
constexpr auto kPatience = 60s;

// One row of the history the made-up monitor serves. If either `connected` or `values` is false,
// History sends null for every measured field whatever the numbers here say; the time and
// `connected` itself are still sent.
struct Second {
    long long t = 0;
    bool connected = true;
    bool values = true;  // the supplemental packet came
    float pps = 0, mhz = 0, dac = 2.0f, temp = 40.0f;
    int mode = 0, gps = 0, critical = 0, minor = 0;
};

// Nine significant digits are enough to tell any two floats apart, so the page gets the very value
// the test holds. Whole numbers come out plain: 0x400 gives "1024". The value must be finite, as
// JSON has no form for infinity or NaN.
std::string Number(double v) {
    std::ostringstream out;
    out.precision(9);
    out << v;
    return out.str();
}

// Reads in binary, so a PNG keeps its bytes. A file that cannot be opened gives an empty string
// and no error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the page asks, answered from what the test put here.
class MadeUpMonitor {
public:
    // Must be in rising order of time with no second twice: History walks it from the front and
    // takes the last entry as the newest. Gaps are allowed and reach the page as missing seconds.
    std::vector<Second> seconds;
    bool older = false;  // from before the alarm words, the run and the labels' serial, the CSV
    bool away = false;   // every connection refused
    // Sent word for word whatever stretch the page asks for. A test that cares about the stretch
    // looks at the query in `asked`, not at the answer. With "adev" alone here, the page has one
    // deviation to draw and no intervals.
    std::string adev = R"({"tau_seconds":[1,2,4,8],"adev":[3e-9,1.6e-9,8e-10,4e-10],"n":[590,586,578,562]})";
    // Path and query of each request to kOrigin, in order of arrival. Requests made while `away`
    // is set are recorded too; those to another origin are not.
    std::vector<std::string> asked;
    // The screen: its labels' texts, and the serial they are at (each change, one more).
    std::vector<std::string> texts = {"09:59:58", "PPS:", "+1.25 ns"};
    // The test raises this by hand whenever it changes `texts`. Between two serials of one run
    // just the last text may change, because Screen marks that label alone as changed.
    std::uint64_t labelsSerial = 1;
    std::uint64_t run = 7;  // stands for the monitor's run

    // Answers one request from the state as it is at that moment, so a test steers the page by
    // changing the members between waits. The request is recorded before `away` is looked at, and
    // status 0 stands for a connection refused.
    std::optional<devtools::Reply> operator()(const std::string& url) {
        if (url.rfind(kOrigin, 0) != 0) return devtools::Reply{404, "text/plain", "elsewhere", {}};
        const std::string path = url.substr(std::string(kOrigin).size());
        asked.push_back(path);
        if (away) return devtools::Reply{0, "", "", {}};
        // Without a query, find gives npos and substr takes the whole path, so "/page.js" and
        // "/page.js?x" lead to the same route.
        const std::string route = path.substr(0, path.find('?'));
        if (route == "/") return Answer("text/html; charset=utf-8", skv::metrics::PageHtml("gps0", skv::ProgramVersion()));
        if (route == "/page.js") return Answer("text/javascript; charset=utf-8", std::string(skv::metrics::kPageScript));
        if (route == "/page.css") return Answer("text/css; charset=utf-8", std::string(skv::metrics::kPageStyle));
        if (route == "/dygraph.js") return Answer("text/javascript; charset=utf-8", Slurp(kChartLibrary));
        if (route == "/screen.json") return Answer("application/json", Screen(path, false));
        // For an older monitor this falls through to the 404 at the end, and the page has to make
        // do with /screen.json.
        if (route == "/screen.bin" && !older) return Answer("application/octet-stream", Screen(path, true));
        if (route == "/history.json") return Answer("application/json", History(Argument(path, "from")));
        if (route == "/adev.json") return Answer("application/json", adev);
        if (route == "/history.csv" && !older) return Answer("text/csv; charset=utf-8", "utc\n");
        return devtools::Reply{404, "text/plain; charset=utf-8", "Not found\n", {}};
    }

    // The number after "key=", or -1 when the key is missing. The "=" belongs to the search, so
    // "from" does not match "from_time=". Reading stops at the next "&".
    static long long Argument(const std::string& path, const std::string& key) {
        const std::size_t at = path.find(key + "=");
        return at == std::string::npos ? -1 : std::atoll(path.c_str() + at + key.size() + 1);
    }

    // Counts by prefix, so a bare route counts its requests whatever their query. To pin down a
    // number, end the prefix with the "&" after it: "from=1&" leaves out "from=10&".
    int Asked(const std::string& route) const {
        return static_cast<int>(std::count_if(asked.begin(), asked.end(), [&](const std::string& p) { return p.rfind(route, 0) == 0; }));
    }

private:
    // The browser enforces this policy on the page: what comes from another origin, or stands
    // inline in the page, is refused. TearDown looks for the mark the page leaves when that
    // happens.
    static devtools::Reply Answer(const std::string& type, std::string body) {
        return devtools::Reply{200, type, std::move(body), {{"Content-Security-Policy", "default-src 'self'"}}};
    }

    // The JSON, or the binary answer: its length, the JSON, the patch's PNG.
    std::string Screen(const std::string& path, bool binary) {
        std::vector<skv::labels::ShownLabel> labels;
        // The second and third labels share a row (both 180 to 200 from the top), the first stands
        // alone above them. The tests therefore expect two lines of values, "09:59:58" and "PPS:
        // +1.25 ns", from three labels. There are three places, so `texts` may hold no more than
        // three.
        const RECT places[] = {{20, 40, 220, 90}, {40, 180, 100, 200}, {110, 180, 220, 200}};
        for (std::size_t i = 0; i < texts.size(); ++i) {
            skv::labels::ShownLabel l;
            l.id = static_cast<int>(i + 1);
            l.rect = places[i];
            // The second label, "PPS:", is cyan and the others white; a test looks for that cyan
            // in the page's list of values.
            l.fg = i == 1 ? RGB(0, 255, 255) : RGB(255, 255, 255);
            // Widens each char by itself, which is right for ASCII texts alone.
            l.text = std::u16string(texts[i].begin(), texts[i].end());
            labels.push_back(l);
        }
        // Frame and serial numbers mean something within one run. A page that names another run,
        // or none, is treated as holding nothing: after the run goes from 7 to 8,
        // "from=1&labels=2&run=7" is answered as if it said from=0 and labels=0, with the full
        // picture and all labels.
        const bool thisRun = Argument(path, "run") == static_cast<long long>(run);
        const long long from = thisRun ? Argument(path, "from") : 0, held = thisRun ? Argument(path, "labels") : 0;
        skv::metrics::ScreenPatch patch;
        // There is a single frame, number 1, and its picture does not change. A page that already
        // holds it (from=1) gets labels without a picture.
        patch.frame = 1;
        if (from == 0) {
            // The patch covers the full 240 x 320 screen, so the one PNG gives the page everything
            // it has to paint.
            patch.changed.Add({0, 0, 240, 320});
            std::vector<std::uint32_t> black(240 * 320, 0x000020);
            std::vector<std::uint8_t> png;
            skv::gdi::EncodeScreenPng(black.data(), png);
            patch.png.assign(png.begin(), png.end());
        }
        skv::metrics::LabelChanges changes;
        changes.serial = labelsSerial;
        // A page that holds no labels (0, or -1 when it names none) gets them all, and so does
        // every page of an older monitor. For any other the answer marks the last label as
        // changed, without comparing `held` with the serial.
        changes.whole = held <= 0 || older;
        // The last label is the one that changes.
        changes.changed.assign(labels.size(), false);
        // Needs at least one label: back() of an empty vector is undefined.
        changes.changed.back() = true;
        std::string out;
        // The null pointers leave parts out: no patch once the page holds the frame, no label
        // changes for an older monitor.
        skv::metrics::AppendScreenJson(out, labels, 1, from == 0 ? &patch : nullptr, older ? nullptr : &changes, binary);
        // Swaps the run written by AppendScreenJson for the test's own, which lets a test play a
        // restart by changing `run`. The stretch replaced goes from "run" through the comma before
        // "frame", hence the + 1; for an older monitor the field goes altogether. It relies on
        // "run" standing before "frame" in the JSON.
        const std::size_t at = out.find("\"run\":"), end = out.find(",\"frame\"");
        out.replace(at, end - at + 1, older ? "" : "\"run\":" + std::to_string(run) + ",");
        if (!binary) return out;
        // The length goes ahead in four bytes, highest first: a JSON of 300 bytes gives 0, 0, 1,
        // 44. It tells the page where the JSON ends and the PNG begins.
        const std::uint32_t length = static_cast<std::uint32_t>(out.size());
        const char head[] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                             static_cast<char>(length)};
        // The count of 4 is needed, since the head has no terminator and usually holds zero bytes.
        // The PNG follows under the same condition as the patch in the JSON, so the two agree.
        return std::string(head, 4) + out + (from == 0 ? patch.png : "");
    }

    // Numbered by second, as a monitor does now; an older one counted its samples.
    std::string History(long long asked) const {
        std::size_t from = 0;
        long long first = 0, next = 0;
        if (older) {
            // For an older monitor the number asked for is an index. It is clamped, so a missing
            // argument (-1) gives everything, and a number past the end gives empty columns with
            // `first` and `next` both at the count, such as 600 of 600.
            from = static_cast<std::size_t>(std::clamp<long long>(asked, 0, static_cast<long long>(seconds.size())));
            first = static_cast<long long>(from);
            next = static_cast<long long>(seconds.size());
        } else {
            while (from < seconds.size() && seconds[from].t < asked) ++from;
            // `next` is the second after the newest, and `first` the earliest one held at or after
            // the one asked for. With a gap from 451 to 469, asking for 451 gives 470 as `first`.
            // Asking far past the end gives `first` equal to `next` and empty columns, which tells
            // the page where the newest second is.
            next = seconds.empty() ? 0 : seconds.back().t + 1;
            first = from < seconds.size() ? seconds[from].t : next;
        }
        std::string out = "{\"first\":" + std::to_string(first) + ",\"next\":" + std::to_string(next) + ",\"capacity\":86400";
        // An older monitor does not send this field, so the page has to cope without it.
        if (!older) out += ",\"loading\":false";
        // The modes are those of the monitor that served the page.
        out += ',';
        skv::metrics::AppendModesJson(out);
        // Appends one named array with the rows from `from` to the end. Every column goes through
        // here, so all have the same length and entry i is the same second in each. `value` must
        // return a std::string, as the comma before it is a plain C string.
        auto column = [&](const char* key, auto value) {
            out += ",\"" + std::string(key) + "\":[";
            for (std::size_t i = from; i < seconds.size(); ++i) out += (i > from ? "," : "") + value(seconds[i]);
            out += "]";
        };
        // Wraps a reader of one field so that a second without contact, or without its
        // supplemental packet, gives null instead of a default such as 40 degrees. The inner
        // lambda copies `field`, because it is used after this call has returned.
        auto measured = [](auto field) {
            return [field](const Second& s) { return s.connected && s.values ? Number(field(s)) : std::string("null"); };
        };
        column("t", [](const Second& s) { return std::to_string(s.t); });
        column("pps_ns", measured([](const Second& s) { return s.pps; }));
        column("mhz_ppb", measured([](const Second& s) { return s.mhz; }));
        column("dac_v", measured([](const Second& s) { return s.dac; }));
        column("temp_c", measured([](const Second& s) { return s.temp; }));
        column("mode", measured([](const Second& s) { return s.mode; }));
        column("gps_status", measured([](const Second& s) { return s.gps; }));
        // Without these two columns the page has no alarms to list: the same ten minutes give
        // seven events with them and four without.
        if (!older) {
            column("critical_alarms", measured([](const Second& s) { return s.critical; }));
            column("minor_alarms", measured([](const Second& s) { return s.minor; }));
        }
        // Not wrapped in `measured`: a second without contact has to say false here, which null
        // would hide.
        column("connected", [](const Second& s) { return std::string(s.connected ? "true" : "false"); });
        return out + "}\n";
    }
};

// `count` seconds from `start` on, one a second, the PPS offset made by `pps`.
std::vector<Second> Seconds(long long start, int count, float (*pps)(int) = [](int i) { return 2.0f * std::sin(i / 50.0f); }) {
    // Every value depends on i alone, so a call gives the same seconds on each run. The count
    // starts again at 0 with each call: seconds added later begin anew at a PPS offset of 0 under
    // the default curve, not where the earlier ones left off. All are connected and in mode 0
    // until a test changes them.
    std::vector<Second> out;
    for (int i = 0; i < count; ++i) {
        Second s;
        s.t = start + i;
        s.pps = pps(i);
        s.mhz = 0.01f * std::cos(i / 70.0f);
        s.dac = 2.0631f + 0.0001f * std::sin(i / 300.0f);
        s.temp = 41.2f + 0.05f * std::sin(i / 900.0f);
        out.push_back(s);
    }
    return out;
}

// Runs the page in a real browser against `monitor`. A case fills `monitor`, calls Open, then
// waits for marks the page's script leaves in the root element's dataset and compares what the
// page shows. The members stand in order of dependence: the browser's callback uses `monitor`, and
// the page is built on the browser.
class PageScript : public ::testing::Test {
protected:
    // A failed ASSERT ends SetUp early; GoogleTest then skips the test's body but still calls
    // TearDown, which therefore has to manage with no page, no browser and an empty profile.
    void SetUp() override {
        ASSERT_EQ(access(devtools::kChromium, X_OK), 0) << devtools::kChromium << " is missing: scripts/deps installs chromium";
        ASSERT_EQ(access(kChartLibrary, R_OK), 0) << kChartLibrary << " is missing: scripts/deps installs libjs-dygraphs";
        profile = e2e::MakeTempDir();
        browser = std::make_unique<devtools::Browser>(profile);
        ASSERT_TRUE(browser->ok()) << browser->error << browser->Log();
        // The callback reads the member itself and not a copy, so even assigning a fresh
        // MadeUpMonitor to `monitor` takes effect at the next request.
        browser->answer = [this](const std::string& url) { return monitor(url); };
        // The modes as the monitor's window hands them over.
        PublishDisciplineModes();
    }
    // Sees the last page alone. A test that opens several has to look at each one's exceptions
    // before it resets `page`.
    void TearDown() override {
        if (page) {
            for (const std::string& e : page->Exceptions()) ADD_FAILURE() << "the page threw: " << e;
            EXPECT_FALSE(Data().Has("refused")) << "the page's policy refused " << Data()["refused"].String();
        }
        // The page goes before the browser it was made from, and the profile's directory is
        // removed once the browser using it is gone.
        page.reset();
        browser.reset();
        if (!profile.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + profile + "'").c_str()), 0);
        }
    }

    // The page, `width` x `height`, loaded and its charts drawn.
    void Open(int width = 1280, int height = 1000) {
        // The last argument is true for the phone widths 390 and 360 and false for 1280.
        page = std::make_unique<devtools::Page>(*browser, width, height, width < 600);
        ASSERT_TRUE(page->ok()) << browser->error;
        // Has to come before Navigate: a request made without interception would go to the real
        // address, where the test has nothing to answer it.
        ASSERT_TRUE(page->Intercept()) << browser->error;
        ASSERT_TRUE(page->Navigate(std::string(kOrigin) + "/")) << browser->error;
        // This waits for the values; a test that looks at the charts waits for "charts" to be "4"
        // itself. A failed ASSERT here ends Open, not the test that called it.
        ASSERT_TRUE(page->WaitFor("document.documentElement.dataset.values === 'shown'", kPatience)) << Data().Members().size();
    }
    bool WaitFor(const std::string& expression) { return page->WaitFor(expression, kPatience); }
    // Dataset values are strings and === does not convert, so numbers are passed as text, such as
    // "7199". `key` is pasted in as a JavaScript property name.
    bool WaitForData(const std::string& key, const std::string& value) {
        return WaitFor("document.documentElement.dataset." + key + " === " + json::Quote(value));
    }
    // A snapshot of the marks at one moment. What changes later needs a new call or one of the
    // waits.
    json::Value Data() { return json::Value::Parse(Evaluate("JSON.stringify(document.documentElement.dataset)").String()); }
    json::Value Evaluate(const std::string& expression) { return page->Evaluate(expression); }
    // Takes the first element that matches. There must be one: querySelector otherwise gives null,
    // and reading its text throws in the page.
    std::string Text(const std::string& selector) {
        return Evaluate("document.querySelector(" + json::Quote(selector) + ").textContent").String();
    }
    // The texts in document order, or an empty vector if nothing matches. The array crosses from
    // the browser as one JSON string.
    std::vector<std::string> Texts(const std::string& selector) {
        std::vector<std::string> out;
        const json::Value all =
            json::Value::Parse(Evaluate("JSON.stringify([...document.querySelectorAll(" + json::Quote(selector) + ")].map((e) => e.textContent))").String());
        for (const json::Value& v : all.Items()) out.push_back(v.String());
        return out;
    }
    // Until the page has asked for `path` (a prefix of what it asks) more than `times` times.
    bool WaitAsked(const std::string& path, int times = 0) {
        // Looks first and pumps the browser for 100 ms between looks, for up to a minute. To wait
        // for a fresh request, pass the count so far: with three already made, `times` = 3 waits
        // for the fourth.
        for (auto deadline = devtools::Clock::now() + kPatience; devtools::Clock::now() < deadline; browser->Pump(100ms))
            if (monitor.Asked(path) > times) return true;
        return false;
    }
    // click() returns undefined. The comma makes the whole expression false instead, so a null
    // result means that the evaluation failed, for example because nothing matches the selector.
    void Click(const std::string& selector) {
        ASSERT_FALSE(Evaluate("document.querySelector(" + json::Quote(selector) + ").click(), false").IsNull()) << page->error;
    }

    std::string profile;
    MadeUpMonitor monitor;
    std::unique_ptr<devtools::Browser> browser;
    std::unique_ptr<devtools::Page> page;
};

TEST_F(PageScript, DrawsWhatAnOlderMonitorSends) {
    monitor.older = true;
    monitor.seconds = Seconds(kStart, 600);
    Open();
    ASSERT_TRUE(WaitForData("charts", "4")) << Data()["charts"].String();
    ASSERT_TRUE(WaitForData("adev", "drawn"));
    // The default `adev` answer has neither of the other deviations' fields, so the page may claim
    // this one and no more.
    EXPECT_EQ(Data()["stability"].String(), "adev");
    EXPECT_EQ(Data()["screen"].String(), "240x320");
    EXPECT_TRUE(Evaluate("document.getElementById('csv').hidden").Bool()) << "no CSV from a monitor that has none";
    EXPECT_EQ(Texts("#values li"), (std::vector<std::string>{"09:59:58", "PPS: +1.25 ns"}));
    // It follows the screen from the frame it holds, by the JSON that monitor has.
    EXPECT_TRUE(WaitAsked("/screen.json?from=1&"));
    // Exactly one request from 0: a page that took an answer without a run for a restart would
    // begin at 0 again and again.
    EXPECT_EQ(monitor.Asked("/screen.json?from=0&"), 1);
}

// What a stretch holds of the PPS offset: its count, mean, standard deviation, RMS, extremes and
// 95th percentile (nearest rank), from the seconds as the test sent them.
struct Expected {
    int n = 0;
    double mean = 0, sd = 0, rms = 0, min = 0, max = 0, p95 = 0;
};
// Both ends of the stretch count, so the last hour, from newest - 3600 to newest, holds 3601
// seconds. Seconds sent as null are left out, and `lockedOnly` keeps mode 0 alone.
Expected Statistics(const std::vector<Second>& seconds, long long from, long long to, bool lockedOnly) {
    std::vector<double> v;
    for (const Second& s : seconds)
        if (s.t >= from && s.t <= to && s.connected && s.values && (!lockedOnly || s.mode == 0)) v.push_back(s.pps);
    Expected e;
    e.n = static_cast<int>(v.size());
    // Leaves everything at 0 before the divisions below, which need at least one value, and for
    // the standard deviation at least two.
    if (v.empty()) return e;
    double sum = 0, squares = 0;
    for (double x : v) sum += x, squares += x * x;
    e.mean = sum / e.n;
    double spread = 0;
    for (double x : v) spread += (x - e.mean) * (x - e.mean);
    // The sample form, over n - 1, while the RMS divides by n and is taken about zero. For 1, 2
    // and 3: mean 2, deviation 1, RMS 2.16.
    e.sd = std::sqrt(spread / (e.n - 1));
    e.rms = std::sqrt(squares / e.n);
    std::sort(v.begin(), v.end());
    e.min = v.front();
    e.max = v.back();
    // Nearest rank in the sorted values, less one for the index. With 3601 values, 0.95 x 3601 =
    // 3420.95 rounds up to rank 3421, which is index 3420. The sort above must come first.
    e.p95 = v[static_cast<std::size_t>(std::ceil(0.95 * e.n)) - 1];
    return e;
}

TEST_F(PageScript, TheStatisticsAndTheDeviationsAreOfTheStretchShown) {
    // Two hours; the last half hour but ten minutes of it in holdover, with an offset that drifts.
    monitor.seconds = Seconds(kStart, 7200, [](int i) { return 3.0f * std::sin(i / 97.0f) + (i >= 5400 && i < 6600 ? (i - 5400) * 0.01f : 0.0f); });
    // The same seconds in which the offset drifts, by up to 11.99 ns, are put in holdover. Leaving
    // them out therefore changes the statistics clearly.
    for (int i = 5400; i < 6600; ++i) monitor.seconds[i].mode = 2;
    const long long newest = kStart + 7199;
    Open();
    ASSERT_TRUE(WaitForData("charts", "4"));
    struct Case {
        const char* name;
        const char* click;  // what the keeper does
        long long from;
        bool locked;
    };
    // The cases run in this order on one page, which is not loaded again: the third keeps the hour
    // chosen in the second and adds the lock.
    const Case cases[] = {
        {"the whole day, which holds two hours", nullptr, kStart, false},
        {"the last hour", "button[data-span='3600']", newest - 3600, false},
        {"the last hour, locked only", "#locked", newest - 3600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.click) Click(c.click);
        const Expected e = Statistics(monitor.seconds, c.from, newest, c.locked);
        // The counts are 7200, 3601 and 2401 (the hour less 1200 seconds of holdover). Each
        // differs from the one before, so this cannot be satisfied by the figures of the previous
        // case.
        ASSERT_TRUE(WaitForData("stats", std::to_string(e.n))) << Data()["stats"].String();
        const struct {
            const char* id;
            double value;
        } cells[] = {{"mean", e.mean}, {"sd", e.sd}, {"rms", e.rms}, {"min", e.min}, {"max", e.max}, {"p95", e.p95}};
        // atof reads the number at the front of the cell and ignores what follows. The tolerance
        // leaves room for a text rounded to two decimals, which is off by up to 0.005.
        for (const auto& cell : cells) EXPECT_NEAR(std::atof(Text(std::string("#stat-") + cell.id).c_str()), cell.value, 0.006) << cell.id;
        // The deviations asked for the same stretch, and the data offered for it.
        const std::string span = "from_time=" + std::to_string(c.from) + "&to_time=" + std::to_string(newest);
        EXPECT_TRUE(WaitFor("document.getElementById('csv').getAttribute('href') === '/history.csv?" + span + "'"))
            << Evaluate("document.getElementById('csv').getAttribute('href')").String();
        // The query without the lock is a prefix of the one with it. Since the locked case comes
        // last, a match in the second case can only be a request without the lock.
        const std::string adev = "/adev.json?" + span + (c.locked ? "&locked=1" : "");
        EXPECT_TRUE(WaitAsked(adev)) << adev;
    }
    EXPECT_FALSE(Evaluate("document.getElementById('csv').hidden").Bool());
}

TEST_F(PageScript, ListsTheEventsAndLaysThemInTheLane) {
    struct Case {
        const char* name;
        bool older;
        std::vector<std::string> listed;  // newest first, after the time
    };
    const Case cases[] = {
        {"with the alarm words", false,
         {"08:07:50 Contact back after 20 s", "08:07:30 Contact lost", "08:06:40 Critical alarms 0012 to 0000",
          "08:06:00 Minor alarms 0000 to 0400", "08:05:50 Critical alarms 0000 to 0012", "08:05:00 Mode Auto Holdover to Normal",
          "08:03:20 Mode Normal to Auto Holdover"}},
        {"from a monitor without them", true,
         {"08:07:50 Contact back after 20 s", "08:07:30 Contact lost", "08:05:00 Mode Auto Holdover to Normal",
          "08:03:20 Mode Normal to Auto Holdover"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor = MadeUpMonitor{};
        // A fresh monitor also clears `asked`, so nothing carries over from the case before.
        monitor.older = c.older;
        // Ten minutes: a holdover, alarms set and cleared, and twenty seconds of silence.
        monitor.seconds = Seconds(kStart, 450);
        // From the hour, 200 is 08:03:20 and 300 is 08:05:00, when the mode is back to normal.
        // Critical alarms last from 350 to 400 (08:05:50 to 08:06:40), minor ones start at 360
        // (08:06:00).
        for (int i = 200; i < 300; ++i) monitor.seconds[i].mode = 2;
        for (int i = 350; i < 400; ++i) monitor.seconds[i].critical = 0x12;
        for (int i = 360; i < 450; ++i) monitor.seconds[i].minor = 0x400;
        // One row marks the silence at 08:07:30, and the next second is 470. The 19 between are
        // missing altogether, so the 20 s have to come from the times and not from a count of
        // rows.
        monitor.seconds.push_back(Second{.t = kStart + 450, .connected = false, .values = false});
        for (Second s : Seconds(kStart + 470, 130)) {
            // The minor alarm is the same after the silence as before it. Were it left at 0, the
            // return of contact would bring one more event than the list expects.
            s.minor = 0x400;
            monitor.seconds.push_back(s);
        }
        Open();
        ASSERT_TRUE(WaitForData("events", std::to_string(c.listed.size()))) << Data()["events"].String();
        std::vector<std::string> rows;
        for (const std::string& row : Texts("#events-body tr")) rows.push_back(row);
        std::vector<std::string> want;
        // The text of a table row joins its cells with nothing between them. The first 8
        // characters are the time, and the blank after it is dropped: "08:07:30 Contact lost"
        // becomes "2027-01-15 08:07:30Contact lost".
        for (const std::string& row : c.listed) want.push_back("2027-01-15 " + row.substr(0, 8) + row.substr(9));
        EXPECT_EQ(rows, want);
        EXPECT_TRUE(Evaluate("document.getElementById('events-none').hidden").Bool());
        // The lane's rows, drawn with the charts: the mode green and yellow, the silence red,
        // the alarms red and yellow.
        ASSERT_TRUE(WaitFor("+document.documentElement.dataset.draws >= 1"));
        // Reads one line of pixels through the middle of each row of 14 CSS pixels: 7, 21 and 35,
        // times the canvas's own pixels per CSS pixel (14, 42 and 70 at a ratio of 2). Pixels that
        // pass none of the three colour tests, such as the background, are ignored. Sorting makes
        // the result independent of where along the line a colour comes first.
        const json::Value colours = json::Value::Parse(Evaluate(R"((() => {
            const lane = document.getElementById('lane'), c = lane.getContext('2d');
            const ratio = lane.width / lane.clientWidth;
            return JSON.stringify([0, 1, 2].map((row) => {
              const line = c.getImageData(0, Math.round((row * 14 + 7) * ratio), lane.width, 1).data;
              const seen = new Set();
              for (let i = 0; i < line.length; i += 4) {
                const [r, g, b] = [line[i], line[i + 1], line[i + 2]];
                if (r > 200 && g < 80) seen.add('red'); else if (r > 200 && g > 170 && b < 60) seen.add('yellow');
                else if (g > 130 && r < 80) seen.add('green');
              }
              return [...seen].sort().join(' ');
            }));
          })())").String());
        EXPECT_EQ(colours[0].String(), "green yellow") << "the mode";
        EXPECT_EQ(colours[1].String(), "red") << "the contact";
        EXPECT_EQ(colours[2].String(), c.older ? "" : "red yellow") << "the alarms";
        // Looked at here because the page is then reset, and TearDown would find none to ask.
        for (const std::string& e : page->Exceptions()) ADD_FAILURE() << "the page threw: " << e;
        page.reset();
    }
}

TEST_F(PageScript, DrawsTheFourDeviationsWithTheirIntervalsOnOctaveTicks) {
    monitor.seconds = Seconds(kStart, 600);
    // The nulls matter: MDEV has a value at tau 4 but no interval, and MDEV and HDEV have no value
    // at tau 64, where ADEV and TDEV go on.
    monitor.adev = R"({"tau_seconds":[1,2,4,8,16,32,64],)"
                   R"("adev":[3e-9,1.6e-9,8e-10,4e-10,2.1e-10,1.1e-10,6e-11],"adev_lo":[2.9e-9,1.5e-9,7e-10,3.4e-10,1.7e-10,8e-11,4e-11],)"
                   R"("adev_hi":[3.1e-9,1.7e-9,9.5e-10,4.8e-10,2.7e-10,1.6e-10,1.1e-10],)"
                   R"("mdev":[3e-9,1.1e-9,4e-10,1.4e-10,5e-11,1.8e-11,null],"mdev_lo":[2.9e-9,1e-9,null,1.1e-10,3.9e-11,1.2e-11,null],)"
                   R"("mdev_hi":[3.1e-9,1.2e-9,null,1.8e-10,6.5e-11,2.9e-11,null],)"
                   R"("hdev":[3.4e-9,1.8e-9,9e-10,4.5e-10,2.3e-10,1.2e-10,null],"hdev_lo":[3.3e-9,1.7e-9,8e-10,3.9e-10,1.8e-10,8e-11,null],)"
                   R"("hdev_hi":[3.5e-9,1.9e-9,1.0e-9,5.3e-10,3.0e-10,2e-10,null],)"
                   R"("tdev":[1.7e-9,1.3e-9,9.2e-10,6.5e-10,4.6e-10,3.3e-10,2.3e-10],"tdev_lo":[1.6e-9,1.2e-9,8e-10,5.5e-10,3.6e-10,2.4e-10,1.5e-10],)"
                   R"("tdev_hi":[1.8e-9,1.4e-9,1.05e-9,7.7e-10,5.9e-10,4.8e-10,3.9e-10],"n":[598,596,592,584,568,536,472]})";
    Open();
    ASSERT_TRUE(WaitForData("stability", "adev mdev hdev tdev")) << Data()["stability"].String();
    // Three deviations share one chart, while TDEV has a chart of its own.
    EXPECT_EQ(Texts("#adev ~ .series span, .chart-box:has(#adev) .series span"), (std::vector<std::string>{"ADEV", "MDEV", "HDEV"}));
    EXPECT_EQ(Texts(".chart-box:has(#tdev) .series span"), (std::vector<std::string>{"TDEV"}));
    for (const char* id : {"adev", "tdev"}) {
        SCOPED_TRACE(id);
        const std::vector<std::string> x = Texts(std::string("#") + id + " .dygraph-axis-label-x");
        EXPECT_EQ(x.empty() ? "" : x.front(), "1");
        for (const std::string& label : x) {
            const long v = std::atol(label.c_str());
            // A power of two has a single bit set, so v & (v - 1) clears it to 0: 8 & 7 is 0, but
            // 6 & 5 is 4. The test for v > 0 also catches a label that is no number, which atol
            // reads as 0.
            EXPECT_TRUE(v > 0 && (v & (v - 1)) == 0) << "not an octave: " << label;
        }
        // The first point lies inside the plot with room for its mark and bars.
        const double room = Evaluate("(() => { const c = document.getElementById('" + std::string(id) + R"(');
            const first = c.querySelector('.dygraph-axis-label-x').getBoundingClientRect();
            const axis = Math.max(...[...c.querySelectorAll('.dygraph-axis-label-y')].map((e) => e.getBoundingClientRect().right));
            return (first.left + first.right) / 2 - axis; })())").Number();
        // In CSS pixels, from the right edge of the widest y label to the middle of the first x
        // label, which stands under the point at tau 1.
        EXPECT_GT(room, 8) << "the end point is cut";
    }
    // The time deviation in nanoseconds.
    for (const std::string& label : Texts("#tdev .dygraph-axis-label-y")) {
        // The answer is in seconds and the axis in nanoseconds: the values and intervals run from
        // 1.5e-10 to 1.8e-9 s, thus 0.15 to 1.8. Labels left in seconds would be far below the
        // lower bound or carry an exponent.
        EXPECT_EQ(label.find('e'), std::string::npos) << label;
        EXPECT_GT(std::atof(label.c_str()), 0.01) << label;
        EXPECT_LT(std::atof(label.c_str()), 100) << label;
    }
    // Pointing at tau 4 reads each value with its interval, and no interval where it has none.
    const json::Value at = json::Value::Parse(Evaluate(R"((() => {
        const c = document.getElementById('adev');
        c.scrollIntoView({ block: 'center' });
        const four = [...c.querySelectorAll('.dygraph-axis-label-x')].find((e) => e.textContent === '4').getBoundingClientRect();
        const box = c.getBoundingClientRect();
        return JSON.stringify([(four.left + four.right) / 2, box.top + box.height / 3]); })())").String());
    // A mouse event takes its place within the window, which is why the chart was scrolled into
    // view before its position was read.
    page->Call("Input.dispatchMouseEvent", "{\"type\":\"mouseMoved\",\"x\":" + std::to_string(at[0].Number()) + ",\"y\":" + std::to_string(at[1].Number()) + "}");
    // The doubled backslash leaves the escape to JavaScript, which turns it into the Greek letter.
    ASSERT_TRUE(WaitFor("document.getElementById('readout').textContent.startsWith('\\u03c4 4 s')")) << Text("#readout");
    EXPECT_NE(Text("#readout").find("ADEV 8.00e-10 (7.00e-10 to 9.50e-10)"), std::string::npos) << Text("#readout");
    // The comma straight after the value shows that no interval follows it.
    EXPECT_NE(Text("#readout").find("MDEV 4.00e-10,"), std::string::npos) << Text("#readout");
}

TEST_F(PageScript, ThinsADayToItsPixelsBreaksWhereSecondsAreMissingAndDrawsOnlyWhatMoved) {
    // A day with one second missing and a minute of silence.
    monitor.seconds = Seconds(kStart, 86400);
    // From here on index j holds second j + 1, so index 60000 is second 60001, which becomes the
    // mark of silence. The next 59 rows go as well, and second 60061 comes after the mark: a
    // silence of a minute.
    monitor.seconds.erase(monitor.seconds.begin() + 30000);
    monitor.seconds[60000] = Second{.t = kStart + 60001, .connected = false, .values = false};
    monitor.seconds.erase(monitor.seconds.begin() + 60001, monitor.seconds.begin() + 60060);
    Open();
    ASSERT_TRUE(WaitForData("charts", "4"));
    for (const char* id : {"pps_ns", "mhz_ppb", "dac_v", "temp_c"}) {
        SCOPED_TRACE(id);
        const json::Value chart = json::Value::Parse(Evaluate("(() => { const c = document.getElementById('" + std::string(id) +
                                                                  "'); return JSON.stringify({rows: +c.dataset.rows, breaks: +c.dataset.breaks, width: c.clientWidth}); })()")
                                                         .String());
        // One break for the missing second and one for the silence. The limit below allows two
        // rows a pixel and one more for each break: a chart 700 pixels wide may hold some 1400
        // rows of the 86340 sent.
        EXPECT_GE(chart["breaks"].Number(), 2);
        EXPECT_LE(chart["rows"].Number(), 2 * chart["width"].Number() + chart["breaks"].Number());
        EXPECT_GT(chart["rows"].Number(), chart["width"].Number() / 2) << "thinned to nothing";
    }
    // A few seconds more move the day by less than a pixel: nothing is drawn again. The last
    // hour moves by a pixel in a few seconds.
    const std::string draws = Data()["draws"].String();
    // On a chart 700 pixels wide a day has about 123 seconds to a pixel, so 20 more move it by a
    // sixth of one. An hour has about 5 to a pixel, and the same 20 seconds show.
    for (const Second& s : Seconds(kStart + 86400, 20)) monitor.seconds.push_back(s);
    // The count is taken before the wait, so this is a request made after the new seconds were
    // added.
    ASSERT_TRUE(WaitAsked("/history.json", monitor.Asked("/history.json")));
    // That nothing is drawn cannot be waited for, so the page gets half a second in which it could
    // have drawn.
    browser->Pump(500ms);
    EXPECT_EQ(Data()["draws"].String(), draws);
    Click("button[data-span='3600']");
    ASSERT_TRUE(WaitFor("document.documentElement.dataset.draws !== " + json::Quote(draws)));
    EXPECT_EQ(Data()["newest"].String(), std::to_string(kStart + 86419));
}

TEST_F(PageScript, ZoomingOneChartZoomsThemAllUntilADoubleClick) {
    monitor.seconds = Seconds(kStart, 7200);
    Open();
    ASSERT_TRUE(WaitForData("charts", "4"));
    // From the first second to the last, hence one less than the 7200 seconds.
    ASSERT_EQ(Data()["span"].String(), "7199");
    // The chart's left edge, right edge and middle height, which place the mouse events below.
    const json::Value box = json::Value::Parse(
        Evaluate("JSON.stringify((() => { const r = document.getElementById('pps_ns').getBoundingClientRect(); return [r.left, r.right, r.top + r.height / 2]; })())")
            .String());
    auto mouse = [&](const char* type, double x, int clicks = 1) {
        page->Call("Input.dispatchMouseEvent", std::string("{\"type\":\"") + type + "\",\"x\":" + std::to_string(x) + ",\"y\":" +
                                                   std::to_string(box[2].Number()) + ",\"button\":\"left\",\"clickCount\":" + std::to_string(clicks) + "}");
    };
    // Across the middle third of the plot.
    const double left = box[0].Number() + 80, width = box[1].Number() - left;
    // The button goes down a third of the way across, ten moves of a thirtieth each carry the
    // pointer to two thirds, and it is let go there. A third of two hours is about 2400 seconds,
    // well under the 4000 asked for next.
    mouse("mousePressed", left + width / 3);
    for (int i = 1; i <= 10; ++i) mouse("mouseMoved", left + width / 3 + i * width / 30);
    mouse("mouseReleased", left + 2 * width / 3);
    ASSERT_TRUE(WaitFor("+document.documentElement.dataset.span < 4000")) << Data()["span"].String();
    EXPECT_FALSE(Evaluate("document.getElementById('unzoom').disabled").Bool());
    // A third of the way into two hours from 08:00 is 08:40, so the first label has to start with
    // "08:4". All four charts must have the same labels, not just the one dragged on.
    EXPECT_TRUE(WaitFor(R"((() => {
        const labels = ['pps_ns', 'mhz_ppb', 'dac_v', 'temp_c'].map((id) =>
          [...document.querySelectorAll('#' + id + ' .dygraph-axis-label-x')].map((e) => e.textContent).join());
        return labels.every((l) => l === labels[0]) && labels[0].startsWith('08:4');
      })())")) << "the other charts follow";
    // A click count of 2 makes the browser report a double click without a first click being sent.
    mouse("mousePressed", left + width / 2, 2);
    mouse("mouseReleased", left + width / 2, 2);
    EXPECT_TRUE(WaitForData("span", "7199")) << Data()["span"].String();
}

TEST_F(PageScript, TicksSayNoMoreThanTheirSpacing) {
    // Five seconds of a temperature that moves by hundredths.
    monitor.seconds = Seconds(kStart, 5);
    // From 41.20 to 41.24: with a single decimal, the ticks within this range would all read 41.2.
    for (int i = 0; i < 5; ++i) monitor.seconds[i].temp = 41.2f + 0.01f * i;
    Open();
    ASSERT_TRUE(WaitForData("charts", "4"));
    for (const char* id : {"pps_ns", "mhz_ppb", "dac_v", "temp_c"}) {
        SCOPED_TRACE(id);
        std::vector<std::string> y = Texts(std::string("#") + id + " .dygraph-axis-label-y");
        // With fewer than two ticks the comparison below would prove nothing.
        ASSERT_GE(y.size(), 2u);
        EXPECT_EQ(std::set<std::string>(y.begin(), y.end()).size(), y.size()) << "two ticks read the same";
        for (const std::string& x : Texts(std::string("#") + id + " .dygraph-axis-label-x"))
            EXPECT_EQ(x.find('.'), std::string::npos) << "a fraction of a second: " << x;
    }
}

TEST_F(PageScript, APngOfEachChart) {
    monitor.seconds = Seconds(kStart, 600);
    // Holds TDEV as well, so that its chart is there to be exported; MDEV and HDEV are absent,
    // which gives "adev tdev" below.
    monitor.adev = R"({"tau_seconds":[1,2,4,8],"adev":[3e-9,1.6e-9,8e-10,4e-10],"n":[590,586,578,562],)"
                   R"("tdev":[1.7e-9,1.3e-9,9.2e-10,6.5e-10]})";
    Open();
    ASSERT_TRUE(WaitForData("charts", "4"));
    ASSERT_TRUE(WaitForData("stability", "adev tdev"));
    const std::string downloads = profile + "/downloads";
    std::filesystem::create_directories(downloads);
    // The downloads go into a directory under the profile, which TearDown removes with the rest.
    ASSERT_FALSE(browser->Call("Browser.setDownloadBehavior", "{\"behavior\":\"allow\",\"downloadPath\":" + json::Quote(downloads) + "}").IsNull())
        << browser->error;
    for (const char* id : {"pps_ns", "temp_c", "adev", "tdev"}) {
        SCOPED_TRACE(id);
        Click(std::string("button.png[data-chart='") + id + "']");
        // The ids differ from one round to the next, so the mark cannot be the one left by the
        // previous export.
        ASSERT_TRUE(WaitForData("exported", id));
        const int width = static_cast<int>(Evaluate(std::string("document.getElementById('") + id + "').clientWidth").Number());
        std::string file;
        // The mark may be set before the file is on the disk, so the directory is searched until
        // the file appears. Asking for the .png ending passes over a download still under its
        // temporary name.
        for (auto deadline = devtools::Clock::now() + kPatience; file.empty() && devtools::Clock::now() < deadline; browser->Pump(100ms))
            for (const auto& entry : std::filesystem::directory_iterator(downloads))
                if (entry.path().filename().string().rfind(std::string("skelvorin-") + id + "-", 0) == 0 && entry.path().extension() == ".png")
                    file = entry.path();
        ASSERT_FALSE(file.empty()) << "no PNG downloaded";
        const pictures::Picture picture = pictures::Decode(Slurp(file));
        // One pixel of the picture for each CSS pixel of the chart.
        EXPECT_EQ(picture.width, width);
        // Its line, and its axes' labels in dark grey.
        int line = 0, text = 0;
        for (std::uint32_t p : picture.pixels) {
            const int r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
            // A wide spread between the channels is a colour, and three low channels are dark
            // text: (200, 30, 30) counts for the line, (60, 60, 60) for the labels, and a white
            // background for neither.
            if (std::max({r, g, b}) - std::min({r, g, b}) > 60) ++line;
            if (r < 90 && g < 90 && b < 90) ++text;
        }
        EXPECT_GT(line, 50);
        EXPECT_GT(text, 100);
    }
}

TEST_F(PageScript, FitsAPhoneAndADesk) {
    monitor.seconds = Seconds(kStart, 7200);
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{390, 844}, Case{360, 740}, Case{1280, 1000}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Open(c.width, c.height);
        ASSERT_TRUE(WaitForData("charts", "4"));
        ASSERT_TRUE(WaitForData("adev", "drawn"));
        // Measures the layout in one go. Elements past the right edge are listed by name, with
        // half a pixel allowed for rounding. Charts and headings that are not displayed have no
        // offsetParent and are left out. A heading's height over its line height gives its lines;
        // a line height of "normal" is no number and counts as one line.
        const json::Value layout = json::Value::Parse(Evaluate(R"((() => {
            const width = document.documentElement.clientWidth;
            const wider = [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > width + 0.5)
                .map((e) => e.tagName + '#' + e.id + '.' + e.className);
            const charts = [...document.querySelectorAll('.chart')].filter((e) => e.offsetParent).map((e) => e.getBoundingClientRect().width);
            const screen = document.getElementById('screen').getBoundingClientRect();
            const headings = [...document.querySelectorAll('h2, h3')].filter((e) => e.offsetParent)
                .map((e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight || 18)));
            const box = document.querySelector('main').getBoundingClientRect();
            return JSON.stringify({ width, scroll: document.documentElement.scrollWidth, wider, charts, screen: screen.width,
                                    main: box.width, chartLeft: document.getElementById('pps_ns').getBoundingClientRect().left,
                                    screenRight: screen.right, lines: Math.max(...headings.map((h) => isFinite(h) ? h : 1)) });
          })())").String());
        EXPECT_EQ(layout["scroll"].Number(), c.width);
        EXPECT_EQ(layout["wider"].Size(), 0u) << layout["wider"][0].String();
        // The default `adev` answer has no TDEV, so that chart is not displayed and does not
        // count.
        ASSERT_EQ(layout["charts"].Size(), 5u) << "the four in time and the frequency stability";
        for (const json::Value& w : layout["charts"].Items()) EXPECT_GE(w.Number(), c.width < 1000 ? 300 : 600);
        if (c.width < 1000) {
            // The screen as wide as the page lets it be, the charts under it.
            EXPECT_EQ(layout["screen"].Number(), std::min(480.0, layout["main"].Number()));
            EXPECT_LT(layout["chartLeft"].Number(), layout["screenRight"].Number());
        } else {
            // Twice the screen's own 240 pixels.
            EXPECT_EQ(layout["screen"].Number(), 480);
            EXPECT_GT(layout["chartLeft"].Number(), layout["screenRight"].Number()) << "the charts beside the screen";
        }
        EXPECT_LE(layout["lines"].Number(), 2) << "a heading wraps word by word";
        for (const std::string& e : page->Exceptions()) ADD_FAILURE() << "the page threw: " << e;
        page.reset();
    }
}

TEST_F(PageScript, FollowsTheLabelsThatChangedAndTakesAllAfterARestart) {
    monitor.seconds = Seconds(kStart, 60);
    Open();
    EXPECT_EQ(Texts("#values li"), (std::vector<std::string>{"09:59:58", "PPS: +1.25 ns"}));
    // The last label is the one Screen sends as changed, so this is the text that can change
    // within a run.
    monitor.texts.back() = "-0.50 ns";
    monitor.labelsSerial = 2;
    ASSERT_TRUE(WaitFor("document.getElementById('values').textContent.includes('-0.50 ns')"));
    EXPECT_EQ(Texts("#values li"), (std::vector<std::string>{"09:59:58", "PPS: -0.50 ns"}));
    // The colour belongs to "PPS:", which was not sent again: the page has to keep the labels it
    // holds when it takes in the changed one.
    EXPECT_EQ(Evaluate("document.querySelector('#values li:last-child span').style.color").String(), "rgb(0, 255, 255)");
    EXPECT_TRUE(WaitAsked("/screen.bin?from=1&labels=2&run=7")) << "the page names what it holds";
    // Another run: whatever the page held counts for nothing, and it takes the history again.
    // A whole history begins with asking where the newest second is.
    const std::string whole = "/history.json?from=1000000000000000";
    // Counted before the restart, as loading the page has already asked for the whole history; the
    // wait at the end needs one more request than this.
    const int loads = monitor.Asked(whole);
    // The serial stays at 2, so the run alone tells the page that its labels are out of date. All
    // three texts may change here, since a page naming the old run is sent every label.
    monitor.run = 8;
    monitor.texts = {"10:00:00", "PPS:", "+0.75 ns"};
    ASSERT_TRUE(WaitFor("document.getElementById('values').textContent.includes('+0.75 ns')"));
    EXPECT_EQ(Texts("#values li"), (std::vector<std::string>{"10:00:00", "PPS: +0.75 ns"}));
    EXPECT_TRUE(WaitAsked(whole, loads));
}

TEST_F(PageScript, GreysTheScreenAndSaysItsAgeWhileTheMonitorIsAway) {
    monitor.seconds = Seconds(kStart, 60);
    Open();
    ASSERT_TRUE(WaitForData("monitor", "answering"));
    monitor.away = true;
    ASSERT_TRUE(WaitForData("monitor", "silent"));
    EXPECT_TRUE(Evaluate("document.getElementById('screenbox').classList.contains('stale')").Bool());
    EXPECT_EQ(Evaluate("getComputedStyle(document.getElementById('screen')).filter").String(), "grayscale(1)");
    // The age has to be at least 1 s: the pattern does not accept a leading 0.
    ASSERT_TRUE(WaitFor("/^As it was at \\d\\d:\\d\\d:\\d\\d UTC, [1-9]\\d* s ago$/.test(document.getElementById('age').textContent)"))
        << Text("#age");
    monitor.away = false;
    ASSERT_TRUE(WaitForData("monitor", "answering"));
    EXPECT_FALSE(Evaluate("document.getElementById('screenbox').classList.contains('stale')").Bool());
    EXPECT_EQ(Text("#age"), "");
}

TEST_F(PageScript, AsksAndDrawsNothingWhileHidden) {
    monitor.seconds = Seconds(kStart, 600);
    Open();
    ASSERT_TRUE(WaitForData("charts", "4"));
    ASSERT_TRUE(page->Hide());
    ASSERT_TRUE(WaitFor("document.hidden"));
    browser->Pump(1500ms);  // what was under way when it was hidden
    // Counts requests of every kind, so a poll of the screen would show up as well as one of the
    // history.
    const std::size_t asked = monitor.asked.size();
    const std::string draws = Data()["draws"].String();
    // Gives the page something new to fetch and draw; without it the unchanged count of draws
    // would prove little.
    for (const Second& s : Seconds(kStart + 600, 60)) monitor.seconds.push_back(s);
    browser->Pump(8s);
    EXPECT_EQ(monitor.asked.size(), asked) << monitor.asked.back();
    EXPECT_EQ(Data()["draws"].String(), draws);
    ASSERT_TRUE(page->Show());
    // Second 659 is the last of the 60 added while the page was hidden, so on its return it has to
    // catch up with all of them.
    EXPECT_TRUE(WaitForData("newest", std::to_string(kStart + 659)));
    EXPECT_NE(Data()["draws"].String(), draws);
}

}  // namespace
