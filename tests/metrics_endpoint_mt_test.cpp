// The program's metrics endpoint against a fed stream, hostile clients, and the metrics tools
// that read it: promtool and a real Prometheus server scraping it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <atomic>

#include "core/version.h"
#include "harness/endpoint.h"
#include "http_client.h"
#include "inflate.h"
#include "json_arrays.h"
#include "http/request_deadline.h"

// Feeds receiver packets to a running monitor program and reads back, over loopback HTTP, what its
// metrics endpoint says about them. Fixture tests send packets and wait for the screen to show
// them before they scrape, so a scrape does not race the reading of the line. The load tests hold
// sockets open from other loopback addresses and time the answers a scraper gets meanwhile. The
// last group runs promtool and a Prometheus server as child processes, and posix_spawn hands them
// this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using e2e::operator+;

// The clock offset check builds this same instant by hand, and the port-in-use test waits for
// seconds "02", so a change here has to be made there too.
const e2e::PrimaryFields kTime{2027, 1, 15, 8, 0, 2, true};
// A request's deadline has passed, with room for a loaded machine; the idle time-out (75 s) has
// not.
constexpr auto deadlineBound = skv::metrics::deadline::kFirstRequest + 10s;
// No two fields share a value, so two series mixed up in the exposition would fail the comparison:
// mode 3, holdover 75, critical alarms 16, minor alarms 2050, GPS status 8, activity 1.
const e2e::SupplementalFields kOscillator{3, 75, 0x0010, 0x0802, 8, 1, 12.5f, -0.07f, 1.2345f, 41.3f};

// The sample's value, or NaN when the body has no such series.
double Sample(const std::string& body, const std::string& series) {
    std::istringstream lines(body);
    // The space after the series name keeps a short name from matching a longer one that starts
    // the same way. Labels are part of the name and must be spelled in the order the endpoint
    // prints them. The number is parsed from just behind that space.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(series + " ", 0) == 0) return std::strtod(line.c_str() + series.size() + 1, nullptr);
    // Zero is a real value here (a receiver that is not connected), so absence needs NaN. NaN
    // compares unequal to everything, which makes an EXPECT_EQ on a missing series fail.
    return std::nan("");
}

// Joins the two ends a test needs: packets go in through rx, the screen is watched through
// program, and port is where the scrapes go.
class Endpoint : public e2e::EndpointMonitor {
protected:
    // The screen shows both packets once the date and the DAC label have their text.
    void FeedBoth(float dac = kOscillator.dac) {
        // A test that feeds twice must pass a different dac the second time; with the same one the
        // old text on the screen would satisfy the wait before the new packets are read.
        auto oscillator = kOscillator;
        oscillator.dac = dac;
        char shown[32];
        // The text has to match the screen's own format: 1.2345 becomes "+1.2345 v" and 2.5
        // becomes "+2.5000 v".
        std::snprintf(shown, sizeof shown, "%+1.4f v", static_cast<double>(dac));
        // The DAC value travels in the second packet, so once it is on the screen the primary
        // packet sent ahead of it has been through as well.
        ASSERT_TRUE(rx.Send(e2e::Primary(kTime) + e2e::Supplemental(oscillator)));
        ASSERT_TRUE(program->WaitFor([&](const e2e::Screen& s) { return s.Shown(e2e::DAC) == shown; }))
            << program->TraceText();
    }
    std::string Scrape() {
        auto reply = http::Get(port);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failure the body is empty and Sample finds NaN for any series.
        EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->head : "no reply");
        return reply ? reply->body : "";
    }
};

TEST_F(Endpoint, ServesTheStateOfTheFedStream) {
    auto before = http::Get(port);
    ASSERT_TRUE(before);
    EXPECT_NE(before->head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << before->head;
    EXPECT_EQ(Sample(before->body, "skelvorin_receiver_connected"), 0);
    // Before the first packet the series is left out altogether; a zero would read as a measured
    // voltage.
    EXPECT_TRUE(std::isnan(Sample(before->body, "skelvorin_dac_volts")));

    FeedBoth();
    // A packet the monitor counts as ignored. The wait for the screen's ignored count makes sure
    // it was handled before the scrape looks for it in the totals.
    std::vector<std::uint8_t> unknown = {0x10, 0x47, 0x01, 0x02, 0x10, 0x03};
    ASSERT_TRUE(rx.Send(unknown));
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.ignored >= 1; }));
    const double now = static_cast<double>(std::time(nullptr));
    std::string body = Scrape();
    // Values are in base units: 12.5 ns is 12.5e-9 s, -0.07 ppb is the ratio -0.07e-9, and alarm
    // word 0x0010 is 16. The packet carries 1.2345f, which is not exactly 1.2345 once widened to
    // double, so the tight comparison below also requires the endpoint to print the short decimal.
    const std::pair<const char*, double> expected[] = {
        {"skelvorin_receiver_connected", 1},
        {R"(skelvorin_packets_total{kind="primary"})", 1},
        {R"(skelvorin_packets_total{kind="supplemental"})", 1},
        {R"(skelvorin_packets_total{kind="ignored"})", 1},
        {"skelvorin_pps_offset_seconds", 12.5e-9},
        {"skelvorin_frequency_offset_ratio", -0.07e-9},
        {"skelvorin_dac_volts", 1.2345},
        {"skelvorin_temperature_celsius", 41.3},
        {"skelvorin_holdover_seconds", 75},
        {"skelvorin_discipline_mode", 3},
        {"skelvorin_discipline_activity", 1},
        {"skelvorin_gps_status", 8},
        {"skelvorin_critical_alarms", 16},
        {"skelvorin_minor_alarms", 0x0802},
        {R"(skelvorin_status_info{mode="Manual Holdover",activity="Oscillator warming up",gps="No usable sats"})", 1},
    };
    for (const auto& [series, value] : expected) EXPECT_DOUBLE_EQ(Sample(body, series), value) << series << body;
    // Host times: generous bounds, the machine may be slow.
    EXPECT_NEAR(Sample(body, "skelvorin_last_packet_timestamp_seconds"), now, 60);
    // 08:00:02 on the fed date is Unix second 1800000002. The expected offset is receiver minus
    // host, hence positive while the receiver's clock is ahead.
    const double receiver = static_cast<double>(e2e::DaysFromCivil(2027, 1, 15) * 86400 + 8 * 3600 + 2);
    EXPECT_NEAR(Sample(body, "skelvorin_receiver_time_offset_seconds"), receiver - now, 60);
    EXPECT_GT(Sample(body, "process_resident_memory_bytes"), 0);
    EXPECT_NEAR(Sample(body, "process_start_time_seconds"), now, 120);

    // The line falls silent: "No contact", and the values go with it.
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::DATE) == "No contact"; }));
    // Silence takes away the measured values but not the totals: the supplemental count is still
    // 1, since a counter that dropped would look like a restart to Prometheus.
    body = Scrape();
    EXPECT_EQ(Sample(body, "skelvorin_receiver_connected"), 0);
    EXPECT_TRUE(std::isnan(Sample(body, "skelvorin_dac_volts")));
    EXPECT_EQ(Sample(body, R"(skelvorin_packets_total{kind="supplemental"})"), 1);
}

TEST_F(Endpoint, OtherPathsMethodsAndHostileRequestsAreRefused) {
    struct Case {
        const char* name;
        std::string request;
        int status;  // 0: closed without an answer is fine too
    };
    // 65536 bytes in one URL or one header.
    const std::string big(64 * 1024, 'a');
    // The garbage request is built with an explicit length because it has a zero byte inside, at
    // which a plain C string would end after three bytes.
    const Case cases[] = {
        {"other path", "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"path below", "GET /metrics/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"post", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 405},
        {"delete", "DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
        {"garbage", std::string("\x16\x03\x01\x00\xff garbage\r\n\r\n", 18), 400},
        {"no version", "GET /metrics\r\n\r\n", 0},
        {"oversized url", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"oversized header", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = http::Exchange(port, c.request);
        // For a request without a version two outcomes pass: no reply at all, or a reply with an
        // error status. A 2xx or 3xx answer fails.
        if (c.status == 0) {
            if (reply) {
                EXPECT_GE(reply->status, 400);
            }
            continue;
        }
        ASSERT_TRUE(reply);
        // Libraries differ on which 4xx answers an oversized request; any refusal does.
        if (c.status >= 414)
            EXPECT_TRUE(reply->status >= 400 && reply->status < 500) << reply->head;
        else
            EXPECT_EQ(reply->status, c.status) << reply->head;
        // HTTP requires a 405 answer to list the methods that are allowed.
        if (c.status == 405) {
            EXPECT_NE(reply->head.find("Allow: GET, HEAD"), std::string::npos) << reply->head;
        }
    }
    // HEAD gets the status and headers of a GET with no body behind them.
    auto head = http::Exchange(port, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
    // Unharmed: the screen and the endpoint go on.
    FeedBoth();
    // The value is parsed from the printed text, so it can be compared exactly.
    EXPECT_EQ(Sample(Scrape(), "skelvorin_dac_volts"), 1.2345);
}

using http::AllowSockets;
using http::ClientAddress;

// Connections that hold the endpoint up: each slot connects from its address, sends a byte of a
// request that never ends every second (or nothing), and connects again once the endpoint shuts
// it, as an attacker would. Every wait is bounded; nothing spins.
class SlowClients {
public:
    SlowClients(int port, int count, int addresses, bool ownNetworks, bool trickle) : port_(port), trickle_(trickle) {
        AllowSockets(count);
        for (int i = 0; i < count; ++i) slots_.push_back(Slot{-1, ClientAddress(i % addresses, ownNetworks), 0, {}});
        thread_ = std::thread([this] { Run(); });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
        for (Slot& s : slots_)
            if (s.fd >= 0) close(s.fd);
    }
    int Connected() const { return connected_.load(); }

private:
    // An fd of -1 means not connected. The default time in next is already past, so the first
    // round connects every slot at once.
    struct Slot {
        int fd;
        int from;  // 127.0.0.from
        std::size_t sent;
        std::chrono::steady_clock::time_point next;
    };
    void Run() {
        // The blank line that would end the headers is missing. At a byte a second these 4000-odd
        // bytes last for more than an hour, far beyond the test.
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a');
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            int connected = 0;
            for (Slot& s : slots_) {
                if (now < s.next) {
                    // Slots that are not due yet still count, otherwise Connected would report
                    // just those handled in this round.
                    connected += s.fd >= 0;
                    continue;
                }
                // Set before the work, so a connect that fails also waits a second before it is
                // tried again.
                s.next = now + 1s;
                if (s.fd >= 0) {
                    char b = request[s.sent % request.size()];
                    // recv gives 0 at end of file; with nothing to read it gives -1, which leaves
                    // the slot open. A full send buffer (EAGAIN) does not count as shut either,
                    // and MSG_NOSIGNAL turns a write to a closed socket into an error instead of a
                    // signal that ends the test.
                    char junk[64];
                    // Shut by the endpoint: an end of file, an error, or a write refused.
                    if (recv(s.fd, junk, sizeof junk, MSG_DONTWAIT) == 0 ||
                        (trickle_ && send(s.fd, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)) {
                        close(s.fd);
                        s.fd = -1;
                    } else {
                        ++s.sent;
                    }
                }
                // Not an else: a slot shut a moment ago connects again in the same round, which
                // keeps the pressure on the endpoint, and its request starts from the first byte.
                if (s.fd < 0) {
                    s.fd = http::Connect(port_, s.from, true);
                    s.sent = 0;
                }
                connected += s.fd >= 0;
            }
            // Published once per round, so a reader does not see a half-finished count.
            connected_ = connected;
            std::this_thread::sleep_for(20ms);
        }
    }
    int port_;
    bool trickle_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connected_{0};
    std::thread thread_;
};

// Scrapes from 127.0.0.2, each on a new connection, until `patience` has passed; the longest
// wait for an answer (a refusal counts as 10 s).
std::chrono::milliseconds LongestScrape(int port, std::chrono::seconds patience, int& tried, int& answered) {
    std::chrono::milliseconds longest{0};
    tried = answered = 0;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = http::Exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10s, 2);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (!(reply && reply->status == 200)) took = 10s;
        ++tried;
        answered += reply && reply->status == 200;
        longest = std::max(longest, took);
        std::this_thread::sleep_for(200ms);
    }
    return longest;
}

// Hundreds of connections that trickle a byte a second or send nothing, from one address or
// from a hundred (in one /24, or each in its own), connecting again whenever they are shut: a
// scraper answered before is answered every time all the while, and the screen goes on. (How
// soon, scripts/bench-endpoint measures: a millisecond or so, where without the limits it
// waited seconds for a place. Here the crowd's reconnections make each stranger's thread anew
// every two seconds, which a loaded machine or a sanitizer slows by any amount.)
TEST_F(Endpoint, SlowConnectionsLeaveAScraperAnsweredBeforeItsPlace) {
    const struct {
        const char* name;
        int count, addresses;
        bool ownNetworks, trickle;
    } cases[] = {
        {"600 from one address trickling a byte a second", 600, 1, false, true},
        {"2000 idle from one address", 2000, 1, false, false},
        {"800 trickling from 100 addresses of one /24", 800, 100, false, true},
        {"800 trickling from 100 addresses in /24s of their own", 800, 100, true, true},
    };
    float dac = 2.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = http::Exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10s, 2);
        ASSERT_TRUE(before && before->status == 200);
        SlowClients clients(port, c.count, c.addresses, c.ownNetworks, c.trickle);
        std::this_thread::sleep_for(1s);
        dac += 0.5f;
        FeedBoth(dac);  // the screen goes on meanwhile
        int tried = 0, answered = 0;
        // Longer than a request's deadline, so that the endpoint shuts the first of them and
        // others take their places meanwhile.
        auto longest = LongestScrape(port, 7s, tried, answered);
        std::cerr << c.name << ": " << answered << " of " << tried << " scrapes answered, the longest "
                  << longest.count() << " ms, " << clients.Connected() << " of its connections open\n";
        EXPECT_GE(tried, 3);
        EXPECT_EQ(answered, tried);
    }
}

// Beyond the strangers' places, from many networks at once: only a request's deadline frees a
// place, so a scrape from a stranger is answered once the first of them have been shut.
TEST_F(Endpoint, BeyondTheStrangersPlacesTheDeadlinesFreePlaces) {
    std::vector<int> idle;
    AllowSockets(800);
    for (int i = 0; i < 800; ++i) {
        int fd = http::Connect(port, ClientAddress(i % 100, true), true);  // 8 from each of 100 networks
        if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), 800u);
    std::this_thread::sleep_for(1s);
    std::optional<http::Reply> reply;
    const auto start = std::chrono::steady_clock::now();
    while (!(reply && reply->status == 200) && std::chrono::steady_clock::now() < start + 30s) {
        reply = http::Exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 2s, 2);
        if (!reply) std::this_thread::sleep_for(200ms);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply && reply->status == 200);
    std::cerr << "scraped after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms with 800 idle connections\n";
    EXPECT_LT(took, deadlineBound) << "only the idle time-out freed a place";
    for (int fd : idle) close(fd);
}

// A request that trickles in a byte at a time is cut at its deadline, although every byte
// would start libmicrohttpd's own idle time-out again; also while a kept-alive connection waits
// for its next request (the deadlines' thread sleeps until that one's, 75 s away, and the new
// connection's earlier deadline must wake it).
TEST_F(Endpoint, ARequestThatTricklesIsShutAtItsDeadline) {
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    for (bool keptAlive : {false, true}) {
        SCOPED_TRACE(keptAlive ? "beside a kept-alive connection" : "alone");
        int kept = -1;
        if (keptAlive) {
            kept = http::Connect(port, 4);
            ASSERT_GE(kept, 0);
            ASSERT_EQ(send(kept, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
            std::string raw;
            auto reply = http::ReadReply(kept, raw);
            ASSERT_TRUE(reply && reply->status == 200);
        }
        int fd = http::Connect(port, 3);
        ASSERT_GE(fd, 0);
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 'a');
        const auto start = std::chrono::steady_clock::now();
        bool shut = false;
        for (std::size_t i = 0; !shut && std::chrono::steady_clock::now() < start + 30s; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 300) == 1) {
                char junk[64];
                shut = recv(fd, junk, sizeof junk, 0) <= 0;
            } else if (send(fd, &request[i % request.size()], 1, MSG_NOSIGNAL) < 0) {
                shut = true;
            }
        }
        const auto took = std::chrono::steady_clock::now() - start;
        close(fd);
        if (kept >= 0) close(kept);
        ASSERT_TRUE(shut);
        std::cerr << "shut after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
        EXPECT_LT(took, deadlineBound);
    }
}

// One address holds eight connections, however well it behaves: a ninth from it is closed
// unanswered, while another address is answered and the eight are kept.
TEST_F(Endpoint, OneAddressHoldsEightConnections) {
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string once = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::vector<int> kept;
    std::vector<std::string> raw(8);
    for (int i = 0; i < 8; ++i) {
        kept.push_back(http::Connect(port, 7));
        ASSERT_GE(kept.back(), 0);
        ASSERT_EQ(send(kept.back(), get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
        auto reply = http::ReadReply(kept.back(), raw[i]);
        ASSERT_TRUE(reply && reply->status == 200) << "connection " << i;
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(http::Exchange(port, once, 10s, 7)) << "one more from the same address";
    auto other = http::Exchange(port, once, 10s, 8);
    EXPECT_TRUE(other && other->status == 200);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(send(kept[i], get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
        auto reply = http::ReadReply(kept[i], raw[i]);
        EXPECT_TRUE(reply && reply->status == 200) << "connection " << i;
        close(kept[i]);
    }
}

// Prometheus keeps its connection between scrapes: every request on one connection is
// answered, the later ones also after a pause longer than the first request's deadline.
TEST_F(Endpoint, KeepAliveAnswersEveryRequestOnOneConnection) {
    int fd = http::Connect(port, 4);
    ASSERT_GE(fd, 0);
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    // One buffer for the whole connection, because TCP may deliver the start of the next answer
    // along with the end of this one, as with the two pipelined requests below.
    std::string raw;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Before the third request only. The first request met its deadline long ago, so that
        // deadline must not be applied to the idle time between requests.
        if (i == 2) std::this_thread::sleep_for(skv::metrics::deadline::kFirstRequest + 1s);
        ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
        auto reply = http::ReadReply(fd, raw);
        ASSERT_TRUE(reply) << "the connection was closed";
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->head.find("Connection: close"), std::string::npos) << reply->head;
        // A missing series gives NaN, which is not >= 1, so this also checks that the version
        // label matches the program's.
        EXPECT_GE(Sample(reply->body, "skelvorin_build_info{version=\"" + std::string(skv::ProgramVersion()) + "\"}"), 1);
    }
    // Two at once, the second sent before the first is answered.
    const std::string two = get + get;
    ASSERT_EQ(send(fd, two.data(), two.size(), MSG_NOSIGNAL), static_cast<ssize_t>(two.size()));
    for (int i = 0; i < 2; ++i) {
        auto reply = http::ReadReply(fd, raw);
        ASSERT_TRUE(reply) << "pipelined request " << i;
        EXPECT_EQ(reply->status, 200);
    }
    close(fd);
}

// Two minutes of seconds, then silence until "No contact" is marked: every answer of the page
// stays as it is from then on.
void FeedTwoMinutesAndFallSilent(e2e::Receiver& rx, e2e::Program& program, int port) {
    constexpr long long start = 1'800'000'000;
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 120; ++i) stream = stream + e2e::Second(start + i, {.pps = 0.25f * static_cast<float>(i % 9)});
    ASSERT_TRUE(rx.Send(stream));
    ASSERT_TRUE(program.WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::DATE) == "No contact"; }));
    const std::string body = e2e::GetUntil(port, "/history.json", [](const std::string& b) {
        return json::ReadArrays(b)["connected"].size() == 121;
    });
    ASSERT_EQ(json::ReadArrays(body)["connected"].size(), 121u) << body.substr(0, 200);
}

// Each answer in gzip or deflate when the client accepts it and it is large enough to gain,
// the same body once inflated; plain otherwise, /metrics too. Live answers are never kept by
// a browser, the page's fixed pieces for an hour.
TEST_F(Endpoint, AnswersAreCompressedWhenAcceptedAndKeptOnlyWhenTheyNeverChange) {
    FeedTwoMinutesAndFallSilent(rx, *program, port);
    struct Case {
        const char* path;
        const char* cache;
        bool compressible;
        bool same;  // the same body from one request to the next
    };
    const Case cases[] = {
        {"/metrics", "no-store", true, false},
        {"/history.json", "no-store", true, true},
        {"/adev.json", "no-store", true, true},
        {"/screen.json", "no-store", true, true},
        {"/", "no-store", true, true},
        {"/page.js", "max-age=3600", true, true},
        {"/page.css", "max-age=3600", true, true},
        {"/dygraph.js", "max-age=3600", true, true},
        {"/screen.png", "no-store", false, true},
    };
    const auto get = [&](const std::string& path, const char* accept) {
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (accept) request += std::string("Accept-Encoding: ") + accept + "\r\n";
        auto reply = http::Exchange(port, request + "\r\n");
        EXPECT_TRUE(reply && reply->status == 200) << path;
        return reply.value_or(http::Reply{});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const http::Reply plain = get(c.path, nullptr);
        EXPECT_EQ(e2e::Header(plain, "Content-Encoding"), "");
        EXPECT_EQ(e2e::Header(plain, "Cache-Control"), c.cache);
        EXPECT_EQ(e2e::Header(plain, "Vary"), c.compressible ? "Accept-Encoding" : "");
        const bool gains = c.compressible && plain.body.size() >= 1024;
        const std::pair<const char*, const char*> asked[] = {
            {"gzip, deflate, br", gains ? "gzip" : ""},
            {"deflate", gains ? "deflate" : ""},
            {"gzip;q=0, deflate;q=0", ""},
            {"br", ""},
        };
        for (const auto& [accept, coding] : asked) {
            SCOPED_TRACE(accept);
            const http::Reply reply = get(c.path, accept);
            EXPECT_EQ(e2e::Header(reply, "Content-Encoding"), coding);
            EXPECT_EQ(e2e::Header(reply, "Cache-Control"), c.cache);
            const std::string body = *coding ? test_zlib::Inflate(reply.body).value_or("(not a whole stream)") : reply.body;
            if (c.same) {
                EXPECT_EQ(body, plain.body);
            } else {
                EXPECT_EQ(body.substr(0, 40), plain.body.substr(0, 40));
            }
            if (*coding) {
                EXPECT_LT(reply.body.size(), plain.body.size());
            }
        }
    }
}

// A number in the query is a number whole or none: "12abc" is not 12 but a request the
// history refuses, as every malformed number is; a name without a value is no number asked.
TEST_F(Endpoint, AQueryNumberIsTakenWholeOrNotAtAll) {
    FeedTwoMinutesAndFallSilent(rx, *program, port);
    const auto history = [&](const std::string& query, int status) {
        auto reply = http::Get(port, "/history.json" + query);
        EXPECT_TRUE(reply && reply->status == status) << query << (reply ? reply->head : "");
        return reply ? reply->body : "";
    };
    const std::string whole = history("", 200);
    // The history's samples are numbered by their second.
    const std::string twelve = history("?from=" + std::to_string(1'800'000'012), 200);
    ASSERT_NE(twelve, whole);
    EXPECT_EQ(history("?from", 200), whole);
    for (const char* query : {"?from=12abc", "?from=1800000012abc", "?from=12%20", "?from=%2012", "?from=-12",
                              "?from=%2B12", "?from=0x0c", "?from=1e1", "?from=12.0", "?from=",
                              "?from=18446744073709551628"}) {
        SCOPED_TRACE(query);
        EXPECT_NE(history(query, 400), twelve);
    }
}

// Sockets of the process that are in the host's TCP tables.
int NetworkSockets(pid_t pid) {
    // Matches two views of the kernel: the socket inodes among the process's open descriptors, and
    // the inode column of its network tables. Those tables list the sockets of the whole network
    // namespace, so they cannot be counted alone. Unix sockets are not in them and do not count.
    std::vector<std::string> inodes;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(fds.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[128];
            // readlink adds no terminating zero, hence the byte held back for it. Entries that are
            // not links, such as "." and "..", fail here and are skipped.
            ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            std::string t = target;
            // Cuts the number out of the link text: "socket:[12345]" has 14 characters, and the 5
            // from position 8 are "12345".
            if (t.rfind("socket:[", 0) == 0) inodes.push_back(t.substr(8, t.size() - 9));
        }
        closedir(d);
    }
    int count = 0;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        // Drops the column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            // Reads on to the tenth column, the inode, and leaves it in field; the empty body is
            // intended.
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            for (const auto& inode : inodes) count += inode == field;
        }
    }
    return count;
}

TEST(EndpointSetting, WithoutItNoNetworkSocketWithItOne) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        int sockets;
    };
    // Port 0 lets the kernel pick a free port, so the case cannot collide with something already
    // listening.
    for (const Case& c : {Case{"off", {}, 0}, Case{"on", {"SKELVORIN_METRICS=127.0.0.1:0"}, 1}}) {
        SCOPED_TRACE(c.name);
        e2e::Receiver rx;
        ASSERT_TRUE(rx.ok());
        e2e::Program program(e2e::Options{rx.path(), {}, c.env});
        ASSERT_TRUE(e2e::WaitShown(program)) << program.Stderr();
        // Counted after the screen is up and before the quit key, while the program is in its
        // normal running state.
        EXPECT_EQ(NetworkSockets(program.pid()), c.sockets);
        program.Input("ctrl+q");
        EXPECT_EQ(program.WaitExit(), 0);
    }
}

TEST(EndpointSetting, APortInUseIsOneLineAndTheMonitorRunsOn) {
    // Held open until the program has exited, so the port stays taken throughout its run.
    int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof a;
    // The bind was to port 0, so the real port is known only after asking for it.
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length);
    const std::string setting = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    e2e::Receiver rx;
    ASSERT_TRUE(rx.ok());
    e2e::Program program(e2e::Options{rx.path(), {}, {"SKELVORIN_METRICS=" + setting}});
    ASSERT_TRUE(e2e::WaitShown(program)) << program.Stderr();
    // Shows that the monitor still reads its line without the endpoint.
    ASSERT_TRUE(rx.Send(e2e::Primary(kTime)));
    EXPECT_TRUE(program.WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::SECONDS) == "02"; }));
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    // Read after the exit, when nothing more can be written. The comparison is with the full list,
    // so a second complaint would fail it too.
    EXPECT_EQ(e2e::OtherLines(program.Stderr()),
              std::vector<std::string>{"skelvorin: cannot serve metrics on " + setting +
                                       ": Address already in use; running without metrics"});
    close(taken);
}

// ---- The metrics tools, unpacked from Debian's package into a scratch root.

std::string PeersRoot() {
    // Runs once per process and keeps the result, a failure included, which is the empty string.
    // The flock makes test processes running side by side take turns at unpacking into the shared
    // directory.
    static const std::string root = [] {
        std::string r = SKV_PEERS_ROOT;
        std::string command = "flock '" + r + ".lock' '" SKV_SOURCE_DIR "/scripts/peers' '" + r + "' prometheus >&2";
        return std::system(command.c_str()) == 0 ? r : std::string();
    }();
    return root;
}

// Runs a program to its end with a bound; its exit code, or -1.
int RunToEnd(const std::vector<std::string>& argv, const std::string& output) {
    // These pointers borrow the strings in argv, which outlive the spawn. The list must end in a
    // null pointer, and its first entry must be a path, as posix_spawn does not search PATH.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open, so that standard error is copied from the file and both streams end up
    // in it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The second waitpid collects the killed child, which would otherwise remain as a
            // zombie. A shell command passed in should use exec, as the promtool call does, so
            // that the signal reaches the tool itself.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    // An end by a signal has no exit code and is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so callers that expect empty text
    // check the exit code first.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Endpoint, PromtoolFindsTheExpositionClean) {
    const std::string root = PeersRoot();
    ASSERT_FALSE(root.empty()) << "could not unpack prometheus into " << SKV_PEERS_ROOT;
    const std::string promtool = root + "/usr/bin/promtool";
    ASSERT_EQ(access(promtool.c_str(), X_OK), 0) << promtool;
    FeedBoth();
    // The order matters: the packets were fed once before the loop, and the second pass waits for
    // the silence that follows them.
    for (bool fed : {true, false}) {
        SCOPED_TRACE(fed ? "with values" : "in no contact");
        if (!fed) {
            ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::DATE) == "No contact"; }));
        }
        const std::string scraped = program->runtimeDir() + "/../scraped.txt";
        const std::string report = program->runtimeDir() + "/../promtool.txt";
        {
            // The inner block closes the file, so its text is on disk before promtool opens it.
            std::ofstream out(scraped);
            out << Scrape();
        }
        // promtool reads the exposition on its standard input.
        int code = RunToEnd({"/bin/sh", "-c", "exec '" + promtool + "' check metrics < '" + scraped + "'"}, report);
        EXPECT_EQ(code, 0) << Slurp(report);
        EXPECT_EQ(Slurp(report), "") << "lint findings";
    }
}

// The fenced yaml block of a guide that contains `marker`.
std::string GuideYaml(const std::string& guide, const std::string& marker) {
    for (std::size_t at = 0; (at = guide.find("```yaml\n", at)) != std::string::npos;) {
        // Steps over the 8 characters of the opening fence, so the block starts with its first
        // yaml line and the next search does not find the same fence again.
        at += 8;
        std::size_t end = guide.find("```", at);
        std::string block = guide.substr(at, end - at);
        if (block.find(marker) != std::string::npos) return block;
    }
    return "";
}

TEST(FleetsGuideExamples, PromtoolAcceptsTheScrapeConfigAndTheAlertRules) {
    const std::string root = PeersRoot();
    ASSERT_FALSE(root.empty()) << "could not unpack prometheus into " << SKV_PEERS_ROOT;
    const std::string guide = Slurp(SKV_SOURCE_DIR "/docs/fleets.md");
    const std::string config = GuideYaml(guide, "scrape_configs:"), rules = GuideYaml(guide, "groups:");
    ASSERT_NE(config, "") << "no scrape configuration in docs/fleets.md";
    ASSERT_NE(rules, "") << "no alert rules in docs/fleets.md";
    // promtool looks for the rule file under the name given in the configuration, relative to that
    // file, so the guide's name must be the one written below.
    EXPECT_NE(config.find("skelvorin-rules.yml"), std::string::npos);
    // An array, not a pointer to a literal, because mkdtemp writes the final name over the Xs.
    char dir[] = "/tmp/skv-guide-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    // The temporary streams are destroyed at the end of their statements, which flushes both files
    // before promtool runs.
    std::ofstream(d + "/prometheus.yml") << config;
    std::ofstream(d + "/skelvorin-rules.yml") << rules;
    int code = RunToEnd({root + "/usr/bin/promtool", "check", "config", d + "/prometheus.yml"}, d + "/report");
    std::string report = Slurp(d + "/report");
    EXPECT_EQ(code, 0) << report;
    // Goes with the guide: adding or removing an alert rule there changes this number.
    EXPECT_NE(report.find("2 rules found"), std::string::npos) << report;
    EXPECT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
}

int FreeLoopbackPort() {
    // Binding to port 0 makes the kernel choose; the socket is closed again so that the server can
    // bind the number itself.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

TEST_F(Endpoint, APrometheusServerScrapesItAndAnswersAQuery) {
    const std::string root = PeersRoot();
    ASSERT_FALSE(root.empty()) << "could not unpack prometheus into " << SKV_PEERS_ROOT;
    const std::string prometheus = root + "/usr/bin/prometheus";
    ASSERT_EQ(access(prometheus.c_str(), X_OK), 0) << prometheus;
    // 1.75 is exact in a float, so the query's answer can be searched for as text.
    FeedBoth(1.75f);

    const std::string scratch = program->runtimeDir() + "/../prometheus";
    ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
    {
        std::ofstream config(scratch + "/config.yml");
        // A scrape each second keeps the wait short. The time-out is set along with it, as
        // Prometheus rejects one longer than the interval.
        config << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
               << "scrape_configs:\n  - job_name: skelvorin\n    static_configs:\n      - targets: ['127.0.0.1:" << port
               << "']\n";
    }
    const int web = FreeLoopbackPort();
    std::vector<std::string> argv = {prometheus, "--config.file=" + scratch + "/config.yml",
                                     "--storage.tsdb.path=" + scratch + "/data",
                                     "--web.listen-address=127.0.0.1:" + std::to_string(web)};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Spawned here rather than with RunToEnd, because the server has to keep running while the
    // test queries it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The series through the query API, once a scrape has stored it.
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Kept in contact while the server starts and scrapes.
        auto oscillator = kOscillator;
        // The same value is sent again in each round. Without fresh packets the monitor would fall
        // into "No contact" and the series would vanish before a slow server had scraped it.
        oscillator.dac = 1.75f;
        rx.Send(e2e::Supplemental(oscillator));
        auto reply = http::Get(web, "/api/v1/query?query=skelvorin_dac_volts");
        // The API returns sample values as quoted strings, and the quotes keep 11.75 or 1.755 from
        // matching.
        if (reply && reply->status == 200 && reply->body.find("\"1.75\"") != std::string::npos) {
            answer = reply->body;
            break;
        }
        std::this_thread::sleep_for(500ms);
    }
    // Asked while the server is still up; the checks wait until it has been stopped, so a failed
    // one does not leave it running.
    auto health = http::Get(web, "/api/v1/targets?state=active");
    kill(pid, SIGTERM);
    int status = 0;
    // Up to 200 x 50 ms = 10 s for an orderly stop. If the loop has already collected the child,
    // the next waitpid returns -1 and not 0, so SIGKILL goes only to a server that is still
    // running.
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_NE(answer.find(R"("job":"skelvorin")"), std::string::npos)
        << answer << "\ntargets: " << (health ? health->body : "") << "\nlog:\n" << Slurp(scratch + "/log");
    ASSERT_TRUE(health);
    EXPECT_NE(health->body.find(R"("health":"up")"), std::string::npos) << health->body;
}

}  // namespace
