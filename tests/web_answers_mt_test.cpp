// Answers of bounded size however much the history holds and however many ask: a month paged
// through a day at a time gives every second once, costly answers wait for one of a few permits
// (a body keeps its permit until it has been sent) and are refused with Retry-After when none
// comes, cheap ones never wait, and the deviations over one span are computed once for everyone
// who asks meanwhile. The endpoint and a month's history live in this test's own process.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "harness/endpoint.h"
#include "metrics/history.h"
#include "metrics/history_csv.h"
#include "http/permits.h"
#include "web/routes.h"
#include "http/server.h"
#include "web/stability_cache.h"
#include "web/web_data.h"

namespace {

using namespace std::chrono_literals;
using skv::metrics::Sample;

constexpr std::uint32_t kDays = 31;
constexpr long long kStart = 1'800'000'000;  // 2027-01-15T08:00:00Z
constexpr long long kDay = 86'400;

// A month's history and the endpoint: the log's days make the history that long.
bool InAProcessWithAMonth(const char* filter) {
    return e2e::InAProcessWith({"SKELVORIN_LOG=/nonexistent/skv-answers-test", "SKELVORIN_LOG_DAYS=31",
                                "SKELVORIN_METRICS=127.0.0.1:0"},
                               filter);
}

// The seconds written: all of a month but day 9, a second in every thousand, and with the
// receiver in holdover (not locked) through the first hour of each day.
bool Written(long long t) {
    const long long s = t - kStart;
    return s / kDay != 9 && s % 1000 != 999;
}
bool LockedSecond(long long t) { return (t - kStart) % kDay >= 3600; }

Sample At(long long t) {
    Sample s;
    s.t = static_cast<std::uint32_t>(t);
    s.ppsNs = static_cast<float>(t % 1000);
    s.mhzPpb = 0.25f, s.dacV = 2.0f, s.tempC = 40.5f;
    s.mode = LockedSecond(t) ? 0 : 2;
    s.flags = Sample::kConnected | Sample::kOscillator | Sample::kAlarms;
    return s;
}

void Add(long long from, long long to) {
    std::vector<Sample> piece;
    for (long long t = from; t <= to; ++t) {
        if (Written(t)) piece.push_back(At(t));
        if (piece.size() == 65'536 || t == to) {
            skv::metrics::TheHistory()->Restore(piece);
            piece.clear();
        }
    }
}

// The month, once in the process.
skv::metrics::History& Month() {
    static const bool filled = [] {
        skv::metrics::StartEndpointOnce();
        skv::metrics::KeepHistory();
        PublishDisciplineModes();  // as the window hands them over: which seconds are locked
        Add(kStart, kStart + kDays * kDay - 1);
        return true;
    }();
    (void)filled;
    return *skv::metrics::TheHistory();
}

int Port() {
    const std::string listening = skv::metrics::ListeningOn();
    return listening.empty() ? 0 : std::atoi(listening.c_str() + listening.rfind(':') + 1);
}

class Arguments final : public skv::metrics::Query {
public:
    explicit Arguments(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    const char* Argument(const char* key) const override {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : it->second.c_str();
    }

private:
    std::map<std::string, std::string> values_;
};

skv::metrics::Reply Get(const std::string& path, std::map<std::string, std::string> query) {
    return skv::metrics::Route(path, "GET", Arguments(std::move(query)));
}

// The numbers of the JSON's top-level array `key`.
std::vector<long long> Numbers(std::string_view body, const std::string& key) {
    std::vector<long long> out;
    const std::size_t at = body.find("\"" + key + "\":[");
    if (at == std::string_view::npos) return out;
    const char* p = body.data() + at + key.size() + 4;
    while (*p != ']') {
        char* end = nullptr;
        out.push_back(std::strtoll(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

// The Link a reply cut at a day names; empty when the span is whole.
std::string NextLink(const std::string& path, long long next, const std::string& rest = "") {
    return "<" + path + "?from=" + std::to_string(next) + rest + ">; rel=\"next\"";
}

struct Paged {
    std::vector<long long> seconds;
    int answers = 0;
};

// Pages through a span as a client does: from `from` on, each answer's `next` while it says
// there is more. `between` runs between two answers.
Paged PageThrough(const std::string& path, std::map<std::string, std::string> query, const std::string& linkRest,
                  const std::function<void(int)>& between = {}) {
    Paged paged;
    for (bool more = true; more && paged.answers < 100;) {
        const skv::metrics::Reply reply = Get(path, query);
        EXPECT_EQ(reply.status, 200u) << reply.Body();
        const std::string_view body = reply.Body();
        std::vector<long long> seconds;
        long long next = 0;
        if (path == "/history.json") {
            seconds = Numbers(body, "t");
            more = body.find("\"more\":true") != std::string_view::npos;
            next = std::atoll(body.data() + body.find("\"next\":") + 7);
        } else {
            std::size_t line = body.find('\n') + 1;  // the header
            for (std::size_t end; (end = body.find('\n', line)) != std::string_view::npos; line = end + 1) {
                Sample s;
                EXPECT_TRUE(skv::metrics::ParseCsvRow(body.substr(line, end - line), s));
                seconds.push_back(s.t);
            }
            more = !reply.link.empty();
            if (more) next = std::atoll(reply.link.c_str() + reply.link.find("from=") + 5);
        }
        EXPECT_LE(seconds.size(), skv::metrics::kMostAnswerSeconds);
        if (!seconds.empty()) {
            EXPECT_LT(seconds.back() - seconds.front(), kDay) << "more than a day in one answer";
        }
        EXPECT_EQ(reply.link, more ? NextLink(path, next, linkRest) : "");
        paged.seconds.insert(paged.seconds.end(), seconds.begin(), seconds.end());
        ++paged.answers;
        query["from"] = std::to_string(next);
        if (between) between(paged.answers);
    }
    EXPECT_LT(paged.answers, 100) << "never said it was done";
    return paged;
}

std::vector<long long> Expected(long long from, long long to, bool locked) {
    std::vector<long long> out;
    for (long long t = from; t <= to; ++t)
        if (Written(t) && (!locked || LockedSecond(t))) out.push_back(t);
    return out;
}

TEST(BoundedAnswers, PagingThroughTheMonthGivesEverySecondOnce) {
    if (!InAProcessWithAMonth("BoundedAnswers.PagingThroughTheMonth*")) return;
    Month();
    const long long newest = kStart + kDays * kDay - 1;
    struct Case {
        const char* name;
        std::string path;
        std::map<std::string, std::string> query;
        std::string linkRest;  // what the Link keeps of the query
        long long from, to;
        bool locked;
    };
    const std::string to = std::to_string(kStart + 5 * kDay / 2);
    const Case cases[] = {
        {"the whole month as JSON", "/history.json", {}, "", kStart, newest, false},
        {"two and a half days of CSV", "/history.csv", {{"from_time", std::to_string(kStart + 3)}, {"to_time", to}},
         "&to_time=" + to, kStart + 3, kStart + 5 * kDay / 2, false},
        {"locked seconds across the missing day", "/history.json",
         {{"from", std::to_string(kStart + 8 * kDay)}, {"to_time", std::to_string(kStart + 11 * kDay)}, {"locked", "1"}},
         "&to_time=" + std::to_string(kStart + 11 * kDay) + "&locked=1", kStart + 8 * kDay, kStart + 11 * kDay, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Paged paged = PageThrough(c.path, c.query, c.linkRest);
        EXPECT_EQ(paged.seconds, Expected(c.from, c.to, c.locked));
        EXPECT_EQ(paged.answers, static_cast<int>((c.to - c.from) / kDay + 1));
    }

    // Seconds that come while a client pages on are at the end, once.
    const Paged growing = PageThrough("/history.json", {{"from", std::to_string(newest - 3 * kDay)}}, "", [&](int answers) {
        if (answers == 1) Add(newest + 1, newest + 100);
    });
    EXPECT_EQ(growing.seconds, Expected(newest - 3 * kDay, newest + 100, false));
}

TEST(BoundedAnswers, CostlyAnswersWaitForAPermitAndCheapOnesNever) {
    if (!InAProcessWithAMonth("BoundedAnswers.CostlyAnswersWait*")) return;
    Month();
    const int port = Port();
    ASSERT_GT(port, 0);
    const std::string newest = std::to_string(skv::metrics::TheHistory()->Next() - 5);
    struct Case {
        std::string path;
        bool costly;
    };
    const Case cases[] = {
        {"/history.json", true},
        {"/history.csv?from_time=" + std::to_string(kStart + kDay), true},
        {"/adev.json?from_time=" + std::to_string(kStart + 2 * kDay), true},
        {"/screen.png", true},
        {"/history.json?from=" + newest, false},
        {"/history.csv?from=" + newest, false},
        {"/metrics", false},
        {"/screen.json", false},
    };
    {
        std::vector<skv::metrics::Permit> taken;
        for (int i = 0; i < skv::metrics::kCostlyAtOnce; ++i) taken.push_back(skv::metrics::Permit::Take(0ms));
        ASSERT_TRUE(std::all_of(taken.begin(), taken.end(), [](const auto& p) { return bool(p); }));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            const auto reply = http::Get(port, c.path);
            ASSERT_TRUE(reply);
            if (c.costly) {
                EXPECT_EQ(reply->status, 503);
                EXPECT_EQ(e2e::Header(*reply, "Retry-After"), std::to_string(skv::metrics::kRetryAfterSeconds));
                EXPECT_NE(reply->body.find("Busy"), std::string::npos) << reply->body;
            } else {
                EXPECT_NE(reply->body.find("Busy"), 0u) << "a cheap answer waited for a permit";
            }
        }
    }
    // The permits back: every one answered (the screen, never drawn here, says so).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = http::Get(port, c.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body.find("Busy"), std::string::npos) << reply->status;
    }
}

// A client that does not read holds its answer's permit until the answer has gone: four such,
// and the next costly request is refused; one of them read to its end, and it is answered.
TEST(BoundedAnswers, AnAnswerKeepsItsPermitUntilItHasBeenSent) {
    if (!InAProcessWithAMonth("BoundedAnswers.AnAnswerKeepsItsPermit*")) return;
    Month();
    const int port = Port();
    ASSERT_GT(port, 0);
    std::vector<int> slow;
    for (int i = 0; i < skv::metrics::kCostlyAtOnce; ++i) {
        // A small window, so that the day's plain answer (megabytes) waits in the endpoint.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = http::Loopback(1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string ask = "GET /history.json?from=" + std::to_string(kStart + i * kDay) +
                                " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
        slow.push_back(fd);
    }
    // Each has its answer's first bytes: it was made and is being sent.
    for (int fd : slow) {
        char b;
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20'000), 1);
        ASSERT_EQ(::recv(fd, &b, 1, MSG_PEEK), 1);
    }
    auto refused = http::Get(port, "/history.csv");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);

    std::string rest;
    for (char buffer[65536];;) {
        const ssize_t n = ::recv(slow.front(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        rest.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_GT(rest.size(), 1'000'000u);
    auto answered = http::Get(port, "/history.csv");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    for (int fd : slow) ::close(fd);
}

TEST(BoundedAnswers, TheDeviationsOfOneSpanAreComputedOnceForAllWhoAsk) {
    if (!InAProcessWithAMonth("BoundedAnswers.TheDeviationsOfOneSpan*")) return;
    Month();
    const skv::metrics::Span month{.fromTime = kStart + 7};
    const std::uint64_t before = skv::metrics::StabilityComputations();
    std::vector<std::optional<std::string>> answers(32);
    std::vector<std::thread> asking;
    for (auto& answer : answers) asking.emplace_back([&] { answer = skv::metrics::StabilityJson(month); });
    for (auto& t : asking) t.join();
    EXPECT_EQ(skv::metrics::StabilityComputations(), before + 1);
    ASSERT_TRUE(answers.front());
    EXPECT_NE(answers.front()->find("\"adev\":["), std::string::npos);
    EXPECT_EQ(answers.front()->find("\"adev\":[null"), std::string::npos) << *answers.front();
    for (const auto& answer : answers) EXPECT_EQ(answer, answers.front());
}

}  // namespace
