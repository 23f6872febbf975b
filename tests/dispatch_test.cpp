/*
 * Feeds whole packets to ProcessPacket and checks that each ends in one of two ways: a single
 * message to the window carrying the address of the caller's own buffer, or a single line of debug
 * output with the buffer untouched. CaptureWindow collects both kinds of event in one list, so
 * comparing that list also shows that nothing else was sent. It has to exist before the call whose
 * events it is to collect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_window.h"
#include "protocol/dispatch.h"

namespace {

using Bytes = std::vector<BYTE>;

// A packet of `length` bytes starting with the given ones; the rest are a filler that no
// converter or date computation leaves alone.
Bytes Packet(Bytes head, size_t length) {
    // Packet({0x8F, 0xAB}, 18) is those two bytes and sixteen of 0x22. A head longer than the
    // length would be cut.
    head.resize(length, 0x22);
    return head;
}

struct DispatchCase {
    const char* name;
    Bytes packet;
    std::string line;  // exactly as it reaches the debugger output
    // Zero selects the dropped branch, where line is compared; for a routed packet line is not
    // looked at.
    UINT message;      // the message the window gets, or 0
};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, RoutesOrReportsAndDrops) {
    const DispatchCase& c = GetParam();
    CaptureWindow window;
    // In a framer-sized buffer, as the framer would pass it.
    BYTE buffer[256];
    // The longest case is 256 bytes and fills the buffer exactly; a longer one would overrun it.
    std::copy(c.packet.begin(), c.packet.end(), buffer);
    ProcessPacket(buffer, static_cast<UINT>(c.packet.size()));

    std::vector<WindowEvent> seen = window.Take();
    if (c.message == 0) {
        EXPECT_EQ(seen, std::vector<WindowEvent>{DebugEvent(c.line)});
        EXPECT_TRUE(std::equal(c.packet.begin(), c.packet.end(), buffer)) << "a dropped packet is left as it was";
    } else {
        // Exactly one event, so a routed packet writes no debug text either.
        ASSERT_EQ(seen.size(), 1u) << (seen.empty() ? "" : ::testing::PrintToString(seen));
        EXPECT_EQ(seen[0].message, c.message);
        EXPECT_EQ(seen[0].address, buffer) << "decoded in place, not copied";
    }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits. In the expected lines, identifier and subcode are lower-case hex padded with a space to
// two places: 0x05 gives " 5".
INSTANTIATE_TEST_SUITE_P(
    Packets, DispatchTest,
    ::testing::Values(
        DispatchCase{"Primary", Packet({0x8F, 0xAB}, 18), "", WM_PRIMARY_TIMING},
        DispatchCase{"Supplemental", Packet({0x8F, 0xAC}, 69), "", WM_SUPPLEMENTAL_TIMING},
        // The first text has no line end.
        DispatchCase{"Empty", {}, "ProcessPacket: Unable to read packet type, only 0 bytes received", 0},
        DispatchCase{"OneByte", {0x8F}, "ProcessPacket: Unable to read packet type, only 1 bytes received", 0},
        DispatchCase{"PrimaryShort", Packet({0x8F, 0xAB}, 17), "Error: incorrect packet length.  Expected 18, got 17\n", 0},
        DispatchCase{"PrimaryLong", Packet({0x8F, 0xAB}, 19), "Error: incorrect packet length.  Expected 18, got 19\n", 0},
        DispatchCase{"PrimaryHeaderOnly", {0x8F, 0xAB}, "Error: incorrect packet length.  Expected 18, got 2\n", 0},
        DispatchCase{"SupplementalShort", Packet({0x8F, 0xAC}, 68), "Error: incorrect packet length.  Expected 69, got 68\n", 0},
        DispatchCase{"SupplementalLong", Packet({0x8F, 0xAC}, 70), "Error: incorrect packet length.  Expected 69, got 70\n", 0},
        DispatchCase{"SubcodePadded", {0x8F, 0x05, 0x00}, "ProcessPacket: Ignoring packet 0x8f- 5 (length 3)\n", 0},
        DispatchCase{"SubcodeLowerCase", {0x8F, 0xAD}, "ProcessPacket: Ignoring packet 0x8f-ad (length 2)\n", 0},
        DispatchCase{"OtherIdentifier", Packet({0x45}, 10), "ProcessPacket: Ignoring packet 0x45 (length 10)\n", 0},
        DispatchCase{"OtherIdentifierPadded", Packet({0x05}, 256), "ProcessPacket: Ignoring packet 0x 5 (length 256)\n", 0},
        // The subcode is only judged after identifier 0x8F.
        DispatchCase{"SubcodeWithoutIdentifier", Packet({0xAB, 0xAB}, 18), "ProcessPacket: Ignoring packet 0xab (length 18)\n", 0}),
    [](const ::testing::TestParamInfo<DispatchCase>& p) { return std::string(p.param.name); });

TEST(CheckPacketLength, OneWhenEqualElseReportsExpectedThenGot) {
    CaptureWindow window;
    EXPECT_EQ(CheckPacketLength(18, 18), 1);
    EXPECT_EQ(CheckPacketLength(69, -1), 0);
    // One event for two calls: the matching lengths reported nothing. The length is signed, so -1
    // is printed as it is.
    EXPECT_EQ(window.Take(), std::vector<WindowEvent>{DebugEvent("Error: incorrect packet length.  Expected 69, got -1\n")});
}

}  // namespace
