// One answer being made holds up no other: the endpoint runs in this test process, where an
// answer can be held in the middle of its making for as long as the test likes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "harness/endpoint.h"
#include "metrics/server.h"
#include "platform_testing.h"

namespace {

using namespace std::chrono_literals;

// The settings are read before the first test: a process without the endpoint's setting runs
// the test again in one that has it. True in the process that runs it.
bool InAProcessWithTheEndpoint(const char* filter) {
    if (std::getenv("SKELVORIN_METRICS")) return true;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("SKELVORIN_METRICS=127.0.0.1:0");
    const e2e::Ended run = e2e::RunToEnd({"/proc/self/exe", std::string("--gtest_filter=") + filter}, env, 120s);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
    return false;
}

// Until `done` holds, or 20 s have passed.
bool Within(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(EndpointThreads, ScrapesAreAnsweredWhileALargeAnswerIsBeingMade) {
    if (!InAProcessWithTheEndpoint("EndpointThreads.*")) return;
    skv::metrics::StartServerOnce();
    const std::string listening = skv::metrics::ListeningOn();
    ASSERT_FALSE(listening.empty());
    const int port = std::atoi(listening.c_str() + listening.rfind(':') + 1);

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

}  // namespace
