// The delay of the receiver's packets after their second, measured by the running monitor and
// told by `skelvorin --status`: a receiver whose packets start 30 ms, then 250 ms, after the
// second they name. Real seconds: 30 trusted packets before the figure is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "harness/monitor.h"
#include "paced_receiver.h"

namespace {

using namespace std::chrono_literals;

// `skelvorin --status [--json]` for the monitor's device, to its end.
e2e::Ended Status(const std::vector<std::string>& args, const e2e::Receiver& rx, const e2e::Program& program) {
    return e2e::RunFor(args, rx.path(), program.runtimeDir());
}

// The number after `key` in the text, or none (JSON null, or no such key).
std::optional<double> NumberAfter(const std::string& text, const std::string& key) {
    std::size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const char* start = text.c_str() + at + key.size();
    char* end = nullptr;
    double value = std::strtod(start, &end);
    if (end == start) return std::nullopt;
    return value;
}

// Asks the monitor every second until `done` holds for its figure, or `patience` runs out.
std::optional<double> WaitForDelay(const e2e::Receiver& rx, const e2e::Program& program,
                                   const std::function<bool(double)>& done, std::chrono::seconds patience) {
    std::optional<double> last;
    auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        e2e::Ended json = Status({"--status", "--json"}, rx, program);
        last = NumberAfter(json.out, R"("arrival_delay_seconds":)");
        if (last && done(*last)) return last;
        std::this_thread::sleep_for(1s);
    }
    return last;
}

class ArrivalDelay : public e2e::Monitor {};

TEST_F(ArrivalDelay, StatusFollowsThePacketsDelayAndGivesTheLinesToPaste) {
    PacedReceiver receiver([&](const BYTE* bytes, size_t n) { return rx.Send(std::vector<std::uint8_t>(bytes, bytes + n)); });
    receiver.SetDelay(0.030);
    receiver.Start();

    // Unknown until 30 trusted packets have come (the first, before any status, is not trusted).
    e2e::Ended early = Status({"--status", "--json"}, rx, *program);
    EXPECT_NE(early.out.find(R"("arrival_delay_seconds":null)"), std::string::npos) << early.out;

    auto known = WaitForDelay(rx, *program, [](double) { return true; }, 90s);
    ASSERT_TRUE(known) << "no figure after 90 s: " << Status({"--status", "--json"}, rx, *program).out;
    std::size_t thirtyMsPackets = receiver.sent().size();
    EXPECT_GE(thirtyMsPackets, 30u);
    // The packet in the line as the figure was asked for is written in full by now.
    std::this_thread::sleep_for(200ms);
    const PacedReceiver::Bounds thirty = receiver.StampBounds(0.030);
    EXPECT_GE(*known, thirty.low) << "the figure follows what the line did";
    EXPECT_LE(*known, thirty.high) << "the figure follows what the line did";

    // The lines to paste carry the same figure, to a tenth of a millisecond.
    e2e::Ended text = Status({"--status"}, rx, *program);
    EXPECT_EQ(text.code, 0) << text.err;
    auto chrony = NumberAfter(text.out, "refclock SHM 0 refid GPS poll 2 dpoll 0 offset ");
    auto ntpd = NumberAfter(text.out, "fudge 127.127.28.0 time1 ");
    ASSERT_TRUE(chrony && ntpd) << text.out;
    EXPECT_GE(*chrony, thirty.low - 0.0001) << text.out;
    EXPECT_LE(*chrony, thirty.high + 0.0001) << text.out;
    EXPECT_EQ(*chrony, *ntpd) << text.out;

    // Later packets come 250 ms after their second: once they are more than half of the last
    // ten minutes, the median is theirs.
    receiver.SetDelay(0.250);
    auto moved = WaitForDelay(rx, *program, [](double d) { return d > 0.2; }, 120s);
    ASSERT_TRUE(moved) << Status({"--status", "--json"}, rx, *program).out;
    receiver.Stop();
    const PacedReceiver::Bounds late = receiver.StampBounds(0.250);
    EXPECT_GE(*moved, late.low);
    EXPECT_LE(*moved, late.high);
    // A median, not the latest packet's delay, which would have moved at once.
    EXPECT_GE(receiver.sent().size(), 2 * thirtyMsPackets) << "it moved before the new delay had the majority";
}

}  // namespace
