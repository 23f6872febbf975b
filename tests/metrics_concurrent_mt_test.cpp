// One answer being made holds up no other, and strangers that hold every place they may leave
// room for a client answered before: the endpoint runs in this test process, where answers can
// be held in the middle of their making for as long as the test likes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/endpoint.h"
#include "web/routes.h"
#include "http/server.h"
#include "platform_testing.h"

namespace {

using namespace std::chrono_literals;

// The endpoint starts in this process; its setting is read before the first test.
bool InAProcessWithTheEndpoint(const char* filter) { return e2e::InAProcessWith({"SKELVORIN_METRICS=127.0.0.1:0"}, filter); }

// Until `done` holds, or 20 s have passed.
bool Within(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The endpoint of this process, started; its port.
int Port() {
    skv::metrics::StartEndpointOnce();
    const std::string listening = skv::metrics::ListeningOn();
    EXPECT_FALSE(listening.empty());
    return listening.empty() ? 0 : std::atoi(listening.c_str() + listening.rfind(':') + 1);
}

TEST(EndpointThreads, ScrapesAreAnsweredWhileALargeAnswerIsBeingMade) {
    if (!InAProcessWithTheEndpoint("EndpointThreads.ScrapesAreAnswered*")) return;
    const int port = Port();
    ASSERT_GT(port, 0);

    // Two clients in the middle of a history each, as a day's takes a while to make.
    skv::testing::HoldAnswers("/history.json");
    std::optional<http::Reply> histories[2];
    std::thread big[2];
    for (int i = 0; i < 2; ++i) big[i] = std::thread([&, i] { histories[i] = http::Get(port, "/history.json"); });
    if (Within([] { return skv::testing::AnswersHeld() == 2; })) {
        for (const char* path : {"/metrics", "/adev.json", "/metrics"}) {
            SCOPED_TRACE(path);
            auto reply = http::Get(port, path);
            EXPECT_TRUE(reply && reply->status == 200);
        }
        EXPECT_EQ(skv::testing::AnswersHeld(), 2) << "the histories were let go";
    } else {
        ADD_FAILURE() << "the second history waits for the first";
    }
    skv::testing::HoldAnswers("");
    for (auto& t : big) t.join();
    for (const auto& h : histories) EXPECT_TRUE(h && h->status == 200);
}

// 800 strangers from a hundred networks, each asking for a history whose answer is held: they
// take every place strangers may (384 of the 512) and keep them, since a request being answered
// has no deadline. One more stranger is refused; a scraper answered before is answered. Each
// stranger shut, or refused, connects and asks again, at most every half second.
TEST(EndpointThreads, StrangersHoldingEveryPlaceTheyMayLeaveRoomForAScraperAnsweredBefore) {
    if (!InAProcessWithTheEndpoint("EndpointThreads.StrangersHolding*")) return;
    const int port = Port();
    ASSERT_GT(port, 0);
    const std::string once = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto before = http::Exchange(port, once, 10s, 2);
    ASSERT_TRUE(before && before->status == 200);

    skv::testing::HoldAnswers("/history.json");
    http::AllowSockets(1000);
    struct Stranger {
        int fd = -1;
        bool asked = false;
        std::chrono::steady_clock::time_point again{};
    };
    std::vector<Stranger> strangers(800);
    const std::string ask = "GET /history.json HTTP/1.1\r\nHost: x\r\n\r\n";
    const auto Visit = [&] {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < strangers.size(); ++i) {
            Stranger& s = strangers[i];
            char b;
            if (s.fd >= 0 && s.asked && recv(s.fd, &b, 1, MSG_DONTWAIT | MSG_PEEK) >= 0) {
                close(s.fd);  // shut
                s.fd = -1;
            }
            if (s.fd >= 0 && !s.asked) {
                const ssize_t sent = send(s.fd, ask.data(), ask.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent == static_cast<ssize_t>(ask.size())) {
                    s.asked = true;
                } else if (sent >= 0 || errno != EAGAIN) {
                    close(s.fd);
                    s.fd = -1;
                }
            }
            if (s.fd < 0 && now >= s.again) {
                s.fd = http::Connect(port, http::ClientAddress(static_cast<int>(i % 100), true), true);
                s.asked = false;
                s.again = now + 500ms;
            }
        }
    };
    // Until the strangers' places are all held in answers, and stay so.
    int steady = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (steady < 10 && std::chrono::steady_clock::now() < end) {
        Visit();
        steady = skv::testing::AnswersHeld() == 384 ? steady + 1 : 0;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(skv::testing::AnswersHeld(), 384);
    if (!::testing::Test::HasFailure()) {
        EXPECT_FALSE(http::Exchange(port, once, 10s, http::ClientAddress(200, true))) << "one more stranger";
        auto scrape = http::Exchange(port, once, 10s, 2);
        EXPECT_TRUE(scrape && scrape->status == 200) << "the scraper answered before";
        EXPECT_EQ(skv::testing::AnswersHeld(), 384);
    }
    skv::testing::HoldAnswers("");
    for (Stranger& s : strangers)
        if (s.fd >= 0) close(s.fd);
    EXPECT_TRUE(Within([] { return skv::testing::AnswersHeld() == 0; }));
}

}  // namespace
