// The running monitor's gate: a receiver whose packets start 30 ms after their second, one of
// them 120 ms after (as from a busy host). That one gives the daemon no sample; the punctual
// ones after it do, and `skelvorin --status --json` counts it beside the spread and the reader's
// priority. Real seconds: 30 trusted packets before the median, and so the gate, is known.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "harness/monitor.h"
#include "paced_receiver.h"
#include "shm_unit.h"

namespace {

using namespace std::chrono_literals;

// The value after `"key":` in the JSON, as text ("null", a number, a quoted string).
std::string ValueOf(const std::string& json, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    const std::size_t at = json.find(quoted);
    if (at == std::string::npos) return "<no " + key + ">";
    const std::size_t from = at + quoted.size();
    return json.substr(from, json.find_first_of(",}", from) - from);
}

TEST(Gate, ALatePacketGivesNoSampleAndStatusCountsIt) {
    ShmUnit daemon(0600);
    ASSERT_TRUE(daemon.ok()) << "no shared memory unit free";
    e2e::Receiver rx;
    ASSERT_TRUE(rx.ok());
    e2e::Options options{rx.path(), {}, {"SKELVORIN_REFCLOCK=shm:" + std::to_string(daemon.unit())}};
    options.snapshot = false;
    e2e::Program program(options);
    ASSERT_TRUE(e2e::WaitShown(program)) << program.Stderr();
    auto status = [&] { return e2e::RunFor({"--status", "--json"}, rx.path(), program.runtimeDir()).out; };
    auto samples = [&] {
        int count = 0;
        std::memcpy(&count, daemon.bytes() + 4, sizeof count);
        return count / 2;
    };

    PacedReceiver receiver([&](const BYTE* bytes, size_t n) { return rx.Send(std::vector<std::uint8_t>(bytes, bytes + n)); });
    receiver.SetDelay(0.030);
    receiver.Start();
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (ValueOf(status(), "arrival_delay_seconds") == "null" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1s);
    ASSERT_NE(ValueOf(status(), "arrival_delay_seconds"), "null") << status();
    EXPECT_EQ(ValueOf(status(), "gated_packets"), "0") << status();

    // One burst 90 ms later than the others (or two, when the change back comes a second late).
    auto late = [&] {
        int n = 0;
        for (const PacedReceiver::Sent& s : receiver.sent()) n += s.at - static_cast<double>(s.second) > 0.1;
        return n;
    };
    receiver.SetDelay(0.120);
    while (late() == 0) std::this_thread::sleep_for(10ms);
    receiver.SetDelay(0.030);
    const std::size_t lateAt = receiver.sent().size();
    while (receiver.sent().size() < lateAt + 3) std::this_thread::sleep_for(50ms);
    receiver.Stop();
    std::this_thread::sleep_for(300ms);  // the last burst read and handed on

    // The late ones were held back. So may be a punctual one that a loaded host stamped late:
    // the gate judges the stamp, not the feeder's intent.
    const std::string json = status();
    const int gated = std::atoi(ValueOf(json, "gated_packets").c_str());
    EXPECT_GE(gated, late()) << json;
    // Every packet but the first (before any status, untrusted) fed the daemon or was held back.
    const std::vector<PacedReceiver::Sent> sent = receiver.sent();
    EXPECT_EQ(samples(), static_cast<int>(sent.size()) - 1 - gated) << json;
    EXPECT_EQ(ValueOf(json, "samples"), std::to_string(samples())) << json;
    // The daemon's latest sample names a second after the late one: a punctual one fed again.
    long long latest = 0, lastLate = 0;
    std::memcpy(&latest, daemon.bytes() + 8, sizeof latest);
    for (const PacedReceiver::Sent& s : sent)
        if (s.at - static_cast<double>(s.second) > 0.1) lastLate = s.second;
    EXPECT_GT(latest, lastLate) << json;
    // The late one lies 90 ms from the median; most lie within the gate of it.
    const double largest = std::atof(ValueOf(json, "arrival_delay_spread_max_seconds").c_str());
    const double p95 = std::atof(ValueOf(json, "arrival_delay_spread_p95_seconds").c_str());
    const double gate = std::atof(ValueOf(json, "arrival_delay_gate_seconds").c_str());
    EXPECT_GT(largest, 0.080) << json;
    EXPECT_GE(gate, 0.005) << json;
    EXPECT_LE(p95, largest) << json;
    // Within the gate while fewer than one delay in twenty lies beyond it: two late bursts among
    // the first 35 packets (the change back a second late, or a loaded host) are past that.
    const int packets = std::atoi(ValueOf(json, "arrival_delay_packets").c_str());
    if (gated * 20 < packets) {
        EXPECT_LT(p95, gate) << json;
    }
    const std::string priority = ValueOf(json, "reader_priority");
    EXPECT_TRUE(priority == R"("real-time")" || priority == R"("normal")") << json;

    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    e2e::ExpectNoSanitizerReport(program);
}

}  // namespace
