// The web page in a real browser: Debian's chromium, headless, loads it from the program's
// endpoint on loopback (nothing else is reachable: every other name fails to resolve) after a
// deterministic stream of two hours, and draws the charts, the screen, the values, the events
// and the four deviations. Its picture is kept as a golden one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "harness/devtools.h"
#include "harness/endpoint.h"
#include "harness/golden.h"
#include "json_arrays.h"
#include "screen_pictures.h"

namespace {

using e2e::operator+;

constexpr long long kStart = 1'800'000'000;  // 2027-01-15T08:00:00Z
constexpr int kSeconds = 7200;
constexpr int kHoldoverFrom = 3000, kHoldoverTo = 3600;
constexpr int kSilentAfter = 5400, kSilentSeconds = 600;
constexpr int kCriticalFrom = 4000, kCriticalTo = 4200, kMinorFrom = 4100, kMinorTo = 4500;
// A browser takes a while to start and draw on a loaded machine; nothing passes by waiting.
constexpr std::chrono::seconds kBrowserPatience{120};

// The oscillator at second i: a slow wander and a little noise that is the same on every run.
e2e::SupplementalFields Oscillator(int i) {
    const double noise = std::sin(i * 12.9898) * 43758.5453;
    const double wiggle = noise - std::floor(noise) - 0.5;
    e2e::SupplementalFields o;
    const bool holding = i >= kHoldoverFrom && i < kHoldoverTo;
    o.mode = holding ? 2 : 0;
    o.holdover = holding ? static_cast<std::uint32_t>(i - kHoldoverFrom) : 0;
    o.pps = static_cast<float>(3.0 * std::sin(i / 700.0) + (holding ? (i - kHoldoverFrom) * 0.02 : 0.0) + 1.5 * wiggle);
    o.frequency = static_cast<float>(0.02 * std::cos(i / 700.0) + 0.004 * wiggle);
    o.dac = static_cast<float>(2.0631 + 0.0004 * std::sin(i / 1500.0));
    o.temperature = static_cast<float>(41.2 + 0.6 * std::sin(i / 2400.0));
    o.critical = i >= kCriticalFrom && i < kCriticalTo ? 0x0010 : 0;
    o.minor = i >= kMinorFrom && i < kMinorTo ? 0x0002 : 0;
    return o;
}

class PageInABrowser : public e2e::EndpointMonitor {
protected:
    void SetUp() override {
        ASSERT_EQ(access(devtools::kChromium, X_OK), 0) << devtools::kChromium << " is missing: scripts/deps installs chromium";
        profile = e2e::MakeTempDir();
        EndpointMonitor::SetUp();
        ASSERT_EQ(chdir(home), 0);
        // Two hours, with a holdover and a silence the monitor shows as "No contact".
        ASSERT_TRUE(Feed(0, kSilentAfter));
        ASSERT_TRUE(Marked(0, [](const json::Arrays& h) {
            return std::find(h.at("connected").begin(), h.at("connected").end(), "false") != h.at("connected").end();
        })) << "no \"No contact\" after the silence";
        ASSERT_TRUE(Feed(kSilentAfter + kSilentSeconds, kSeconds));
        // The newest second, numbered by its time.
        ASSERT_TRUE(Marked(kStart + kSeconds - 1, [&](const json::Arrays& h) { return h.at("pps_ns").back() != "null"; }));
    }
    // The page names the device: a name of the same length on every run, for its picture.
    std::string Line() override {
        const std::string line = profile + "/gps0";
        if (symlink(rx.path().c_str(), line.c_str()) != 0 || !getcwd(home, sizeof home) || chdir(profile.c_str()) != 0)
            return rx.path();
        return "gps0";
    }
    void TearDown() override {
        if (page) {
            for (const std::string& e : page->Exceptions()) ADD_FAILURE() << "the page threw: " << e;
        }
        page.reset();
        browser.reset();
        alive.reset();
        EXPECT_EQ(chdir(home), 0);
        if (!profile.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + profile + "'").c_str()), 0);
        }
        EndpointMonitor::TearDown();
    }
    // Seconds `from` to `to` of the stream, a few minutes at a time, so that a slow monitor (under
    // a sanitizer, on a loaded machine) only has to keep up with each piece.
    bool Feed(int from, int to) {
        for (int at = from; at < to;) {
            std::vector<std::uint8_t> piece;
            for (const int end = std::min(to, at + 300); at < end; ++at) piece = piece + e2e::Second(kStart + at, Oscillator(at));
            if (!rx.Send(piece)) return false;
        }
        return true;
    }
    // Until the history from second `from` on satisfies `done`.
    bool Marked(long long from, const std::function<bool(const json::Arrays&)>& done) {
        const std::string path = "/history.json?from=" + std::to_string(from);
        const std::string body = e2e::GetUntil(port, path, [&](const std::string& b) {
            json::Arrays h = json::ReadArrays(b);
            return !h["t"].empty() && done(h);
        });
        json::Arrays h = json::ReadArrays(body);
        return !h["t"].empty() && done(h);
    }
    // The screen holds still from here on: the line is kept alive without new seconds. The page
    // opens 1280 x 2100 in chromium, and is looked at once it has drawn all the stream gives.
    void OpenStill() {
        alive = std::make_unique<e2e::KeepAlive>(rx, e2e::Supplemental(Oscillator(kSeconds - 1)));
        browser = std::make_unique<devtools::Browser>(profile);
        ASSERT_TRUE(browser->ok()) << browser->error << browser->Log();
        page = std::make_unique<devtools::Page>(*browser, 1280, 2100);
        ASSERT_TRUE(page->ok()) << browser->error;
        ASSERT_TRUE(page->Navigate("http://127.0.0.1:" + std::to_string(port) + "/")) << browser->error;
        ASSERT_TRUE(page->WaitFor("(() => { const d = document.documentElement.dataset; return d.screen === '240x320' && "
                                  "d.values === 'shown' && d.charts === '4' && d.stability === 'adev mdev hdev tdev' && "
                                  "d.events === '8' && +d.draws >= 1; })()",
                                  kBrowserPatience))
            << page->Evaluate("JSON.stringify(document.documentElement.dataset)").String();
    }

    std::unique_ptr<e2e::KeepAlive> alive;
    std::unique_ptr<devtools::Browser> browser;
    std::unique_ptr<devtools::Page> page;
    std::string profile;  // the browser's, and the line's name
    char home[4096] = ".";
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST_F(PageInABrowser, DrawsTheChartsTheScreenAndTheValues) {
    OpenStill();
    const std::string dom = page->Evaluate("document.documentElement.outerHTML").String();
    const std::size_t html = dom.find("<html");
    ASSERT_NE(html, std::string::npos) << dom;
    const std::string root = dom.substr(html, dom.find('>', html) - html);
    EXPECT_NE(root.find("data-screen=\"240x320\""), std::string::npos) << root;
    EXPECT_NE(root.find("data-values=\"shown\""), std::string::npos) << root;
    EXPECT_NE(root.find("data-charts=\"4\""), std::string::npos) << root;
    EXPECT_NE(root.find("data-adev=\"drawn\""), std::string::npos) << root;
    EXPECT_NE(root.find("data-stability=\"adev mdev hdev tdev\""), std::string::npos) << root;
    // The events from the history's seconds, the alarm words among them, newest first.
    EXPECT_NE(root.find("data-events=\"8\""), std::string::npos) << root;
    const char* events[] = {"09:40:00</td><td>Contact back after 600 s", "09:30:00</td><td>Contact lost",
                            "09:15:00</td><td>Minor alarms 0002 to 0000", "09:10:00</td><td>Critical alarms 0010 to 0000",
                            "09:08:20</td><td>Minor alarms 0000 to 0002", "09:06:40</td><td>Critical alarms 0000 to 0010",
                            "09:00:00</td><td>Mode Auto Holdover to Normal", "08:50:00</td><td>Mode Normal to Auto Holdover"};
    std::size_t at = dom.find("<tbody id=\"events-body\">");
    for (const char* e : events) {
        at = dom.find(e, at);
        EXPECT_NE(at, std::string::npos) << e;
    }
    EXPECT_EQ(root.find("data-refused"), std::string::npos) << "the page's policy refused something: " << root;
    EXPECT_GE(Count(dom, "<canvas"), 5) << "a chart draws on canvases";
    // The values as the screen shows them, in its colours.
    char pps[32];
    std::snprintf(pps, sizeof pps, "%+3.2f ns", static_cast<double>(Oscillator(kSeconds - 1).pps));
    EXPECT_NE(dom.find("<span style=\"color: rgb(0, 255, 255);\">PPS:</span> <span style=\"color: rgb(255, 255, "
                       "255);\">" + std::string(pps) + "</span>"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find(">09</span><span style=\"color: rgb(255, 255, 255);\">:</span><span style=\"color: rgb(255, 255, "
                       "255);\">59</span>"),
              std::string::npos)
        << "the clock at 09:59:59";
    EXPECT_NE(dom.find("<p id=\"note\" class=\"note\" hidden=\"\">"), std::string::npos) << "the chart library loaded";
}

TEST_F(PageInABrowser, LooksAsItDid) {
    OpenStill();
    const json::Value shot = page->Call("Page.captureScreenshot", "{\"format\":\"png\"}");
    ASSERT_FALSE(shot.IsNull()) << browser->error;
    const std::string picture = profile + "/page.png";
    std::ofstream(picture, std::ios::binary) << pictures::FromBase64(shot["data"].String());
    golden::ExpectLooksLike(picture, "page");
}

}  // namespace
