// The web page left open in Debian's chromium while the monitor is stopped and started again on
// the same address: while it is away the page greys the screen and says how old it is; the new
// monitor, quiet at first, then fed again: the charts show the returning samples within 10 s.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "harness/devtools.h"
#include "harness/endpoint.h"
#include "json_arrays.h"

namespace {

using namespace std::chrono_literals;
using e2e::operator+;

constexpr long long kStart = 1'800'000'000;  // 2027-01-15T08:00:00Z
// A browser takes a while to start and draw on a loaded machine; nothing passes by waiting.
constexpr auto kPatience = 60s;

std::vector<std::uint8_t> Seconds(long long from, int count) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes = bytes + e2e::Second(from + i, {.pps = static_cast<float>(2.0 * std::sin(i / 9.0)), .dac = 2.0631f, .temperature = 41.2f});
    return bytes;
}

std::unique_ptr<e2e::Program> Monitor(const e2e::Receiver& rx, int port) {
    e2e::Options options{rx.path(), {}, {"SKELVORIN_METRICS=127.0.0.1:" + std::to_string(port)}};
    options.snapshot = false;
    auto program = std::make_unique<e2e::Program>(options);
    return e2e::WaitShown(*program) ? std::move(program) : nullptr;
}

// Until the monitor's history holds second `t`.
bool Holds(int port, long long t) {
    const auto holds = [&](const std::string& body) {
        const std::vector<std::string> times = json::ReadArrays(body)["t"];
        return std::find(times.begin(), times.end(), std::to_string(t)) != times.end();
    };
    return holds(e2e::GetUntil(port, "/history.json", holds));
}

void Stop(e2e::Program& program) {
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    e2e::ExpectNoSanitizerReport(program);
}

TEST(PageThroughARestart, GreysTheScreenWhileAwayAndDrawsTheReturningSamplesWithinTenSeconds) {
    ASSERT_EQ(access(devtools::kChromium, X_OK), 0) << devtools::kChromium << " is missing: scripts/deps installs chromium";
    e2e::Receiver rx;
    ASSERT_TRUE(rx.ok());
    std::unique_ptr<e2e::Program> first = Monitor(rx, 0);
    ASSERT_TRUE(first);
    const int port = e2e::MetricsPort(*first);
    ASSERT_GT(port, 0) << first->TraceText();
    ASSERT_TRUE(rx.Send(Seconds(kStart, 120)));
    ASSERT_TRUE(Holds(port, kStart + 119));

    const std::string profile = e2e::MakeTempDir();
    {
        devtools::Browser browser(profile);
        ASSERT_TRUE(browser.ok()) << browser.error << browser.Log();
        devtools::Page page(browser, 1280, 1000);
        ASSERT_TRUE(page.ok()) << browser.error;
        ASSERT_TRUE(page.Navigate("http://127.0.0.1:" + std::to_string(port) + "/"));
        const auto data = [&](const std::string& key) { return "document.documentElement.dataset." + key; };
        // The newest second, or the mark of "No contact" after it once the line is quiet.
        ASSERT_TRUE(page.WaitFor("+" + data("newest") + " >= " + std::to_string(kStart + 119), kPatience));
        ASSERT_TRUE(page.WaitFor(data("charts") + " === '4'", kPatience));

        Stop(*first);
        ASSERT_TRUE(page.WaitFor(data("monitor") + " === 'silent'", kPatience));
        EXPECT_TRUE(page.Evaluate("document.getElementById('screenbox').classList.contains('stale')").Bool());
        EXPECT_TRUE(page.WaitFor("/ s ago$/.test(document.getElementById('age').textContent)", kPatience));

        // Back on the same address, the receiver quiet: the page sees the empty history.
        std::unique_ptr<e2e::Program> second = Monitor(rx, port);
        ASSERT_TRUE(second);
        ASSERT_EQ(e2e::MetricsPort(*second), port);
        ASSERT_TRUE(page.WaitFor(data("monitor") + " === 'answering'", kPatience));
        ASSERT_TRUE(page.WaitFor("!document.getElementById('pps_ns').nextElementSibling.hidden && "
                                 "document.getElementById('pps_ns').nextElementSibling.textContent === 'No samples yet.'",
                                 kPatience))
            << page.Evaluate("document.getElementById('pps_ns').nextElementSibling.textContent").String();
        EXPECT_FALSE(page.Evaluate("document.getElementById('screenbox').classList.contains('stale')").Bool());
        browser.Pump(6s);

        // The receiver again: from its first returning second in the monitor's history, the
        // charts draw it within 10 s.
        ASSERT_TRUE(rx.Send(Seconds(kStart + 1000, 10)));
        ASSERT_TRUE(Holds(port, kStart + 1000));
        const auto returned = devtools::Clock::now();
        EXPECT_TRUE(page.WaitFor("+" + data("newest") + " >= " + std::to_string(kStart + 1000) +
                                     " && !document.getElementById('pps_ns').hidden",
                                 kPatience));
        EXPECT_LE(devtools::Clock::now() - returned, 10s);
        for (const std::string& e : page.Exceptions()) ADD_FAILURE() << "the page threw: " << e;
        Stop(*second);
    }
    EXPECT_EQ(std::system(("rm -rf '" + profile + "'").c_str()), 0);
}

}  // namespace
