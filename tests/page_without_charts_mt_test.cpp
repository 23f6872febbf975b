// The web page on a host without the chart library: the browser still shows the screen and its
// values, and says in one line what the charts need. The monitor runs in this test process (the
// main window on the test's thread, the endpoint on its own), where the library can be hidden.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/app.h"
#include "display/labels.h"
#include "gdi/screen_copy.h"
#include "harness/devtools.h"
#include "harness/endpoint.h"
#include "link/link.h"
#include "web/routes.h"
#include "platform_testing.h"
#include "protocol/dispatch.h"
#include "window_testing.h"
#include "wire_encoding.h"

namespace {

std::vector<BYTE> PrimaryPacket() {
    // 2027-01-15 08:00:02 UTC: week 2244 (224 after the rollovers), the time of week of Friday.
    std::vector<BYTE> p(18, 0);
    p[0] = 0x8F, p[1] = 0xAB;
    const long long days = wire::DaysFromCivil(2027, 1, 15) - wire::kGpsEpochDays;
    wire::PutBig(p, 2, static_cast<std::uint64_t>((days % 7) * 86400 + 8 * 3600 + 2), 4);
    wire::PutBig(p, 6, static_cast<std::uint64_t>(days / 7 % 1024), 2);
    wire::PutBig(p, 8, 18, 2);
    p[10] = 0x01;
    p[11] = 2, p[12] = 0, p[13] = 8, p[14] = 15, p[15] = 1;
    wire::PutBig(p, 16, 2027, 2);
    return p;
}

std::vector<BYTE> SupplementalPacket() {
    std::vector<BYTE> p(69, 0);
    p[0] = 0x8F, p[1] = 0xAC;
    wire::PutFloat(p, 17, 1.25f);
    wire::PutFloat(p, 29, 2.0631f);
    wire::PutFloat(p, 33, 41.2f);
    return p;
}

TEST(PageWithoutTheChartLibrary, ShowsTheScreenTheValuesAndANote) {
    ASSERT_EQ(access("/usr/bin/chromium", X_OK), 0) << "/usr/bin/chromium is missing: scripts/deps installs chromium";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    // The settings are read before the first test: a process without the endpoint's setting
    // runs this test again in one that has it.
    if (!std::getenv("SKELVORIN_METRICS")) {
        env.push_back("SKELVORIN_METRICS=127.0.0.1:0");
        const e2e::Ended run =
            e2e::RunToEnd({"/proc/self/exe", "--gtest_filter=PageWithoutTheChartLibrary.*"}, env, std::chrono::seconds(180));
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
        return;
    }
    const std::string dir = e2e::MakeTempDir();
    ASSERT_TRUE(skv::testing::TraceTo(dir + "/trace.jsonl"));
    skv::testing::HideChartLibrary(true);
    // As the process entry asks: the endpoint starts with the window.
    skv::metrics::StartAtFirstPublication();

    WNDCLASSW wc = {};
    wc.lpfnWndProc = MainWndProc;
    wc.hbrBackground = g_hBlackBrush;
    wc.lpszClassName = u"PageUnderTest";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND hwnd = CreateWindowExW(0, u"PageUnderTest", u"Skelvorin", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    g_hMainWnd = hwnd;
    std::vector<BYTE> primary = PrimaryPacket(), supplemental = SupplementalPacket();
    ProcessPacket(primary.data(), static_cast<UINT>(primary.size()));
    ProcessPacket(supplemental.data(), static_cast<UINT>(supplemental.size()));
    skv::testing::DispatchPending();
    // This thread draws the screen: it hands the endpoint its copy, as the UI thread does.
    skv::gdi::CopyScreenIfKept();

    const std::string trace = e2e::ReadFile(dir + "/trace.jsonl");
    const std::size_t listen = trace.find("\"op\":\"listen\"");
    ASSERT_NE(listen, std::string::npos) << trace;
    const int port = std::atoi(trace.c_str() + trace.find("\"port\":", listen) + 7);
    auto library = http::Get(port, "/dygraph.js");
    ASSERT_TRUE(library);
    EXPECT_EQ(library->status, 404);

    std::string dom;
    {
        devtools::Browser browser(dir);
        ASSERT_TRUE(browser.ok()) << browser.error << browser.Log();
        devtools::Page page(browser, 1280, 1000);
        ASSERT_TRUE(page.ok() && page.Navigate("http://127.0.0.1:" + std::to_string(port) + "/")) << browser.error;
        // Once the screen, its values and the statistics of its one second are shown.
        EXPECT_TRUE(page.WaitFor("(() => { const d = document.documentElement.dataset; return !!d.screen && !!d.values && "
                                 "d.stats === '1' && +d.draws >= 1; })()",
                                 std::chrono::seconds(120)))
            << page.Evaluate("JSON.stringify(document.documentElement.dataset)").String();
        dom = page.Evaluate("document.documentElement.outerHTML").String();
        for (const std::string& e : page.Exceptions()) ADD_FAILURE() << "the page threw: " << e;
    }
    EXPECT_NE(dom.find("data-charts=\"none\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("data-screen=\"240x320\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("data-values=\"shown\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("<p id=\"note\" class=\"note\">The charts need Debian's libjs-dygraphs"), std::string::npos)
        << "the note shows";
    EXPECT_NE(dom.find(">+1.25 ns</span>"), std::string::npos) << dom;
    // No chart drawn, and no heading or box left empty for one: only the screen's canvas and
    // the events' lane, which need no library.
    std::vector<std::string> canvases;
    for (std::size_t at = 0; (at = dom.find("<canvas id=\"", at)) != std::string::npos; at += 12)
        canvases.push_back(dom.substr(at + 12, dom.find('"', at + 12) - at - 12));
    EXPECT_EQ(canvases, (std::vector<std::string>{"screen", "lane"}));
    int boxes = 0;
    const std::string box = "class=\"chart-box needs-charts\"";
    for (std::size_t at = 0; (at = dom.find(box, at)) != std::string::npos; ++at, ++boxes)
        EXPECT_EQ(dom.compare(at + box.size(), 14, " hidden=\"\"><h3"), 0) << dom.substr(at, 120);
    EXPECT_EQ(boxes, 6);
    EXPECT_NE(dom.find("<p class=\"key needs-charts\" hidden=\"\">"), std::string::npos) << "the charts' key";
    // The events and the statistics still show.
    EXPECT_NE(dom.find("data-stats=\"1\""), std::string::npos);
    EXPECT_NE(dom.find("<dd id=\"stat-mean\">+1.25 ns</dd>"), std::string::npos);
    EXPECT_NE(dom.find("data-events=\"0\""), std::string::npos);

    skv::testing::StopTrace();
    DestroyWindow(hwnd);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
