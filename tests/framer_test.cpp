// The framer alone: this file stands in for dispatch, so each test sees exactly the packets
// the framer hands on and the buffer they live in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture_file.h"
#include "platform_testing.h"
#include "protocol/framer.h"
#include "wire_encoding.h"

using Bytes = std::vector<BYTE>;

namespace {
std::vector<Bytes> g_delivered;
std::vector<size_t> g_deliveredAt;  // stream position of the byte that completed each packet
size_t g_position = 0;
std::vector<ULONGLONG> g_deliveredStart;  // where each packet's opening DLE lay, by the framer's count
const PacketFramer* g_framer = nullptr;
}  // namespace

void ProcessPacket(BYTE* buffer, UINT length) {
    if (g_framer) {
        EXPECT_EQ(buffer, g_framer->buffer) << "a packet is handed on in the framer's own buffer";
    }
    g_delivered.emplace_back(buffer, buffer + length);
    g_deliveredAt.push_back(g_position);
    g_deliveredStart.push_back(FramedPacketStart(buffer, length));
    // Consumers decode in place; the framer must not depend on the bytes afterwards.
    std::memset(buffer, 0xEE, PACKET_BUFFER_SIZE);
}

namespace {

class FramerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_delivered.clear();
        g_deliveredAt.clear();
        g_deliveredStart.clear();
        g_framer = &framer;
        ResetFramer(&framer);
        skv::testing::TakeDebugOutput();
    }
    void TearDown() override { g_framer = nullptr; }

    std::vector<Bytes> Feed(const Bytes& stream) {
        g_delivered.clear();
        g_deliveredAt.clear();
        for (g_position = 0; g_position < stream.size(); ++g_position) FeedFramer(&framer, stream[g_position]);
        return g_delivered;
    }

    PacketFramer framer;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A packet as sent on the line: opening DLE, contents with each DLE doubled, DLE ETX.
using wire::Frame;

struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> packets;
};

const Bytes kPrimary = {0x8F, 0xAB, 0x00, 0x01, 0x51, 0x92, 0x08, 0xF7, 0x00,
                        0x12, 0x01, 0x0A, 0x22, 0x0C, 0x01, 0x01, 0x07, 0xE8};

class FramerStreamTest : public FramerTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(FramerStreamTest, DeliversExactlyThesePacketsSilently) {
    const StreamCase& c = GetParam();
    EXPECT_EQ(Feed(c.stream), c.packets);
    EXPECT_EQ(framer.state, Hunting);
    EXPECT_EQ(framer.length, 0u);
    // The same in two reads, cut anywhere.
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
        ResetFramer(&framer);
        g_delivered.clear();
        FeedFramerBytes(&framer, c.stream.data(), static_cast<DWORD>(cut));
        FeedFramerBytes(&framer, c.stream.data() + cut, static_cast<DWORD>(c.stream.size() - cut));
        EXPECT_EQ(g_delivered, c.packets) << "reads cut at " << cut;
    }
    EXPECT_EQ(skv::testing::TakeDebugOutput(), u"");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FramerStreamTest,
    ::testing::Values(
        StreamCase{"PrimaryPacket", Concat({{DLE}, kPrimary, {DLE, ETX}}), {kPrimary}},
        StreamCase{"DoubledDleStoredOnce",
                   {DLE, 0x8F, 0xAB, DLE, DLE, 0x22, DLE, DLE, DLE, DLE, DLE, ETX},
                   {{0x8F, 0xAB, DLE, 0x22, DLE, DLE}}},
        StreamCase{"EtxInsideIsData", {DLE, 0x45, ETX, ETX, DLE, ETX}, {{0x45, ETX, ETX}}},
        StreamCase{"BytesBeforeFirstDleDiscarded", {0x00, ETX, 0xFF, 0x8F, DLE, 0x45, 0x01, DLE, ETX}, {{0x45, 0x01}}},
        StreamCase{"EmptyPacket", {DLE, DLE, ETX}, {{}}},
        StreamCase{"DleAndOrdinaryByteRestarts", {DLE, 0x45, 0x01, 0x02, DLE, 0x8F, 0xAB, DLE, ETX}, {{0x8F, 0xAB}}},
        StreamCase{"DleDleIdFromHuntingOpensPacket", {DLE, DLE, 0x8F, 0x01, DLE, ETX}, {{0x8F, 0x01}}},
        StreamCase{"DleEtxWhileHuntingThenPacket", {DLE, ETX, 0x55, DLE, 0x45, DLE, ETX}, {{0x45}}},
        StreamCase{"DleEtxWhileHuntingThenDleEtx", {DLE, ETX, DLE, ETX}, {{ETX}}},
        // Joined inside a packet, at the second DLE of a doubled pair: the tail becomes a
        // fragment, and the next packet arrives whole.
        StreamCase{"JoinedMidPacket", {0x44, DLE, 0x55, 0x66, DLE, ETX, DLE, 0x45, 0x66, DLE, ETX},
                   {{0x55, 0x66}, {0x45, 0x66}}},
        StreamCase{"JoinedAtClosingDle", Concat({{0x44, 0x33, DLE, ETX}, Frame({0x8F, 0xAC, 0x01})}),
                   {{0x8F, 0xAC, 0x01}}}),
    [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

TEST_F(FramerTest, PacketOf256BytesIsDeliveredWhole) {
    // Doubled DLEs count once, so this one is well over 256 bytes on the line.
    Bytes contents(256, 0x20);
    contents[0] = 0x45;
    for (size_t i = 1; i < contents.size(); i += 7) contents[i] = DLE;
    const Bytes stream = Frame(contents);
    EXPECT_EQ(Feed(stream), std::vector<Bytes>{contents});
    g_delivered.clear();
    FeedFramerBytes(&framer, stream.data(), static_cast<DWORD>(stream.size()));
    EXPECT_EQ(g_delivered, std::vector<Bytes>{contents});
    EXPECT_EQ(skv::testing::TakeDebugOutput(), u"");
}

TEST_F(FramerTest, The257thByteDropsThePacketWithOneLineAndTheNextPacketArrives) {
    for (BYTE last : {BYTE{0x20}, BYTE{DLE}}) {
        SCOPED_TRACE(testing::Message() << "257th byte " << int(last));
        Bytes contents(256, 0x20);
        contents[0] = 0x45;
        g_delivered.clear();
        for (BYTE b : Frame(contents)) {
            if (b == DLE && framer.length == 256 && framer.state == InPacket) break;  // stop before the closing DLE
            FeedFramer(&framer, b);
        }
        ASSERT_EQ(framer.length, 256u);
        FeedFramer(&framer, last);
        if (last == DLE) FeedFramer(&framer, DLE);
        EXPECT_EQ(framer.state, Hunting);
        EXPECT_EQ(framer.length, 0u);
        EXPECT_EQ(skv::testing::TakeDebugOutput(), u"ERROR: packet exceeded buffer length\n");

        // The rest of the long packet, then a good one.
        std::vector<Bytes> got = Feed(Concat({Bytes(40, 0x21), {DLE, ETX}, Frame(kPrimary)}));
        EXPECT_EQ(got, std::vector<Bytes>{kPrimary});
        EXPECT_EQ(skv::testing::TakeDebugOutput(), u"");
    }

    // In one read.
    Bytes contents(300, 0x20);
    contents[0] = 0x45;
    const Bytes stream = Concat({Frame(contents), Frame(kPrimary)});
    g_delivered.clear();
    FeedFramerBytes(&framer, stream.data(), static_cast<DWORD>(stream.size()));
    EXPECT_EQ(g_delivered, std::vector<Bytes>{kPrimary});
    EXPECT_EQ(skv::testing::TakeDebugOutput(), u"ERROR: packet exceeded buffer length\n");
}

// The line position of a packet's opening DLE, which its arrival time is looked up by: right
// whatever its doubled DLEs, the noise before it, and however the bytes are handed over.
TEST_F(FramerTest, EachPacketKnowsWhereItBeganOnTheLine) {
    const Bytes withDles{0x8F, 0xAB, DLE, 0x00, DLE, DLE, 0x05};
    const Bytes noise{0x44, DLE, DLE, 0x21, DLE, ETX, 0x7F};  // ends like a packet, delivers one
    const Bytes first = Frame(kPrimary), second = Frame(withDles);
    const Bytes stream = Concat({noise, first, second, {0x01, 0x02}, Frame(withDles)});
    const ULONGLONG secondAt = noise.size() + first.size();
    const ULONGLONG thirdAt = secondAt + second.size() + 2;
    for (size_t piece : {size_t(1), size_t(3), size_t(5), stream.size()}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        g_deliveredStart.clear();
        const ULONGLONG base = g_framedBytes;
        ResetFramer(&framer);
        for (size_t at = 0; at < stream.size(); at += piece)
            FeedFramerBytes(&framer, stream.data() + at, static_cast<DWORD>(std::min(piece, stream.size() - at)));
        EXPECT_EQ(g_framedBytes - base, stream.size());
        ASSERT_EQ(g_deliveredStart.size(), 4u);  // the noise's "packet", then the three
        EXPECT_EQ(g_deliveredStart[1] - base, noise.size());
        EXPECT_EQ(g_deliveredStart[2] - base, secondAt);
        EXPECT_EQ(g_deliveredStart[3] - base, thirdAt);
    }
}

TEST_F(FramerTest, ResetMidPacketDropsWhatWasGathered) {
    // Cut inside the contents, and between a DLE and what would have closed the packet.
    for (const Bytes& before : {Bytes{DLE, 0x45, 0x01, 0x02}, Bytes{DLE, 0x45, 0x01, DLE}}) {
        Feed(before);
        ResetFramer(&framer);
        EXPECT_EQ(framer.state, Hunting);
        EXPECT_EQ(framer.length, 0u);
        EXPECT_EQ(Feed({ETX, 0x02, DLE, 0x46, DLE, ETX}), std::vector<Bytes>{{0x46}});
    }
    EXPECT_EQ(skv::testing::TakeDebugOutput(), u"");
}

// Recorded streams: whole, split into reads anywhere, and joined at any byte.

struct CaptureCounts {
    const char* file;
    int primary;
    int supplemental;
};

class FramerCaptureTest : public FramerTest, public ::testing::WithParamInterface<CaptureCounts> {
protected:
    // Each read lands in one reused buffer, as the reader thread's reads do, and goes to the
    // framer whole.
    std::vector<Bytes> FeedInReads(const Bytes& stream, const std::vector<size_t>& cuts) {
        g_delivered.clear();
        ResetFramer(&framer);
        BYTE readBuffer[PACKET_BUFFER_SIZE * 32];
        size_t start = 0;
        for (size_t i = 0; i <= cuts.size(); ++i) {
            size_t end = i < cuts.size() ? cuts[i] : stream.size();
            std::memcpy(readBuffer, stream.data() + start, end - start);
            FeedFramerBytes(&framer, readBuffer, static_cast<DWORD>(end - start));
            std::memset(readBuffer, DLE, sizeof readBuffer);
            start = end;
        }
        return g_delivered;
    }
};

TEST_P(FramerCaptureTest, FindsTheTimingPackets) {
    auto stream = ReadCapture(GetParam().file);
    if (!stream) return;  // already failed, naming the path
    std::vector<Bytes> packets = Feed(*stream);
    int primary = 0, supplemental = 0;
    for (const Bytes& p : packets) {
        if (p.size() == 18 && p[0] == 0x8F && p[1] == 0xAB) ++primary;
        if (p.size() == 69 && p[0] == 0x8F && p[1] == 0xAC) ++supplemental;
        EXPECT_TRUE(p.size() >= 2 && p[0] != DLE && p[0] != ETX) << "a fragment in a clean recording";
    }
    EXPECT_EQ(primary, GetParam().primary);
    EXPECT_EQ(supplemental, GetParam().supplemental);
    EXPECT_EQ(skv::testing::TakeDebugOutput(), u"");
}

TEST_P(FramerCaptureTest, AnySplitIntoReadsGivesTheSamePackets) {
    auto stream = ReadCapture(GetParam().file);
    if (!stream) return;  // already failed, naming the path
    const std::vector<Bytes> whole = Feed(*stream);  // byte by byte
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(FeedInReads(*stream, {}), whole);
    for (size_t cut = 1; cut < stream->size(); ++cut)
        ASSERT_EQ(FeedInReads(*stream, {cut}), whole) << "split at " << cut;

    std::mt19937 random(20240101);
    for (int round = 0; round < 200; ++round) {
        std::vector<size_t> cuts;
        for (size_t at = 0;;) {
            at += 1 + random() % 300;
            if (at >= stream->size()) break;
            cuts.push_back(at);
        }
        ASSERT_EQ(FeedInReads(*stream, cuts), whole) << "round " << round;
    }
}

TEST_P(FramerCaptureTest, JoiningAtAnyByteFallsIntoStep) {
    auto stream = ReadCapture(GetParam().file);
    if (!stream) return;  // already failed, naming the path
    const std::vector<Bytes> whole = Feed(*stream);
    const std::vector<size_t> ends = g_deliveredAt;
    for (size_t join = 1; join < stream->size(); ++join) {
        ResetFramer(&framer);
        std::vector<Bytes> got = Feed(Bytes(stream->begin() + static_cast<std::ptrdiff_t>(join), stream->end()));
        // The packet in progress at the join may come as one fragment or not at all; every later
        // one comes whole.
        size_t current = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), join - 1) - ends.begin());
        std::vector<Bytes> later(whole.begin() + static_cast<std::ptrdiff_t>(std::min(current + 1, whole.size())),
                                 whole.end());
        bool inStep = got.size() >= later.size() && got.size() <= later.size() + 1 &&
                      std::equal(later.begin(), later.end(), got.end() - static_cast<std::ptrdiff_t>(later.size()));
        ASSERT_TRUE(inStep) << "joined at " << join << ": " << got.size() << " packets, " << later.size()
                            << " expected after the one in progress";
    }
    skv::testing::TakeDebugOutput();
}

INSTANTIATE_TEST_SUITE_P(Recordings, FramerCaptureTest,
                         ::testing::Values(CaptureCounts{"timing-a.bin", 59, 59}, CaptureCounts{"timing-b.bin", 30, 30},
                                           CaptureCounts{"timing-c.bin", 38, 38}, CaptureCounts{"timing-d.bin", 27, 27},
                                           CaptureCounts{"navigation-e.bin", 0, 0}),
                         [](const ::testing::TestParamInfo<CaptureCounts>& p) {
                             std::string name = p.param.file;
                             name.resize(name.find('.'));
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
