// Recorded receiver streams through the whole program: each ends showing what its last timing
// packets carry, and every other packet is reported and dropped.
#include <cstdio>

#include "capture_file.h"
#include "harness/monitor.h"

using namespace e2e;

namespace {

// What a stream should leave on the panel, worked out here from the bytes alone.
struct Expectation {
    // Filled for the packet kinds that occurred, so a stream without timing packets leaves this
    // empty, and dateColor with it.
    std::vector<std::pair<int, std::string>> labels;  // id, text
    std::string dateColor;
    int ignored = 0;
    int primaries = 0, supplementals = 0;
};

std::string Format(const char* format, auto... args) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// An index outside the table becomes a question mark and the number padded to four places: mode 7,
// one past the last of the seven names, gives "?   7".
std::string Lookup(int index, const std::vector<const char*>& names) {
    return index >= 0 && index < static_cast<int>(names.size()) ? names[index] : Format("?%4d", index);
}

// Most significant byte first: 01 02 gives 258. Nothing checks the range here, so callers test the
// packet's length beforehand.
std::uint32_t Big(const std::vector<std::uint8_t>& p, int at, int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | p[at + i];
    return v;
}
float BigFloat(const std::vector<std::uint8_t>& p, int at) {
    std::uint32_t bits = Big(p, at, 4);
    float f;
    // Copies the bit pattern rather than converting the number: 3F 80 00 00 becomes 1.0.
    std::memcpy(&f, &bits, 4);
    return f;
}

using wire::CivilFromDays;

// Cuts the stream as the receiver frames it: DLE starts a packet, DLE DLE is one 0x10, DLE ETX
// ends it, DLE and any other byte starts a new packet with that byte.
std::vector<std::vector<std::uint8_t>> Packets(const std::vector<std::uint8_t>& stream) {
    std::vector<std::vector<std::uint8_t>> packets;
    enum { Hunting, In, AfterDle } state = Hunting;
    std::vector<std::uint8_t> current;
    for (std::uint8_t b : stream) {
        switch (state) {
        case Hunting:
            // Bytes between packets are dropped until a DLE comes, and that DLE is not stored.
            if (b == 0x10) state = In;
            break;
        case In:
            if (b == 0x10) state = AfterDle;
            else current.push_back(b);
            break;
        case AfterDle:
            if (b == 0x03) {
                // Framing bytes are left out: 10 8F 10 10 05 10 03 yields the packet 8F 10 05. A
                // packet still open when the stream ends is not returned.
                packets.push_back(current);
                current.clear();
                state = Hunting;
            } else {
                // A doubled DLE carries on with the current packet and adds one 0x10; after any
                // other byte the unfinished packet is discarded and that byte becomes the first of
                // a new one.
                if (b != 0x10) current.clear();
                current.push_back(b);
                state = In;
            }
            break;
        }
        // The 257th byte gives up the packet, and the search for a DLE starts again.
        if (current.size() > 256) {
            current.clear();
            state = Hunting;
        }
    }
    return packets;
}

Expectation Expect(const std::vector<std::uint8_t>& stream) {
    static const std::vector<const char*> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const std::vector<const char*> modes = {"Normal", "Power Up", "Auto Holdover", "Manual Holdover",
                                                   "Recovery", "", "Disabled"};
    static const std::vector<const char*> activities = {
        "Phase locking", "Oscillator warming up", "Frequency locking", "Placing PPS", "Initializing loop filter",
        "Compensating OCXO", "Inactive", "", "Recovery"};
    static const std::vector<const char*> statuses = {
        "Doing fixes", "No Time", "PDOP too high", "", "", "", "", "", "No usable sats", "1 usable sat",
        "2 usable sats", "3 usable sats", "Sat unusable", "", "", "", "TRAIM reject"};

    Expectation x;
    // Each later packet of the right length overwrites the one before, so the labels come from the
    // last of each kind.
    std::vector<std::uint8_t> primary, supplemental;
    for (const auto& p : Packets(stream)) {
        // Too short to hold both identifying bytes; such a packet is not counted as ignored
        // either, and p[1] below may be read.
        if (p.size() < 2) continue;
        bool timing = p[0] == 0x8F && (p[1] == 0xAB || p[1] == 0xAC);
        // Counts packets of other kinds. A timing packet of the wrong length adds to none of the
        // three counts.
        if (!timing) ++x.ignored;
        else if (p[1] == 0xAB && p.size() == 18) primary = p, ++x.primaries;
        else if (p[1] == 0xAC && p.size() == 69) supplemental = p, ++x.supplementals;
    }
    if (!primary.empty()) {
        std::uint32_t tow = Big(primary, 2, 4);
        // Keeps the low ten bits of the week and places them in the 1024 weeks from 2048 on: both
        // 297 and 2345 give 2345.
        long long week = (Big(primary, 6, 2) & 0x3FF) | (2 << 10);
        // Whole days since the GPS epoch: week 2345 with 518405 seconds is 2345 * 7 + 6 = 16421.
        long long days = week * 7 + tow / 86400;
        bool utc = primary[10] & 1;
        int offset = static_cast<std::int16_t>(Big(primary, 8, 2));
        // The time of week counts GPS time, which runs ahead of UTC by the offset. With 5 seconds
        // into the GPS day and an offset of 18, UTC is still at 23:59:47 of the day before, so the
        // date steps back.
        if (utc && static_cast<long long>(tow % 86400) < offset) --days;
        int y, m, d;
        CivilFromDays(kGpsEpochDays + days, y, m, d);
        // The clock digits come straight from the packet's own bytes, not from the time of week.
        x.labels.push_back({HOURS, Format("%02d", primary[13])});
        x.labels.push_back({MINUTES, Format("%02d", primary[12])});
        x.labels.push_back({SECONDS, Format("%02d", primary[11])});
        x.labels.push_back({DATE, Format("%02d %3s %04d %3s", d, months[m - 1], y, utc ? "UTC" : "GPS")});
        x.dateColor = utc ? kGreen : kRed;
    }
    if (!supplemental.empty()) {
        int mode = supplemental[3];
        std::string modeText = Lookup(mode, modes);
        // The two holdover modes also show their seconds, with the name right-aligned to 16
        // places: "Auto Holdover" gets three leading spaces.
        if (mode == 2 || mode == 3)
            modeText = Format("%16s (%d s)", modeText.c_str(), static_cast<int>(Big(supplemental, 5, 4)));
        x.labels.push_back({MODE, modeText});
        x.labels.push_back({GPS_STATUS, Lookup(supplemental[13], statuses)});
        x.labels.push_back({ACTIVITY, Lookup(supplemental[14], activities)});
        x.labels.push_back({PPS, Format("%+3.2f ns", static_cast<double>(BigFloat(supplemental, 17)))});
        x.labels.push_back({MHZ, Format("%+3.2f ppb", static_cast<double>(BigFloat(supplemental, 21)))});
        x.labels.push_back({DAC, Format("%+1.4f v", static_cast<double>(BigFloat(supplemental, 29)))});
        x.labels.push_back({TEMP, Format("%3.1f C", static_cast<double>(BigFloat(supplemental, 33)))});
        x.labels.push_back({CRIT, Format("%04X", Big(supplemental, 9, 2))});
        x.labels.push_back({MINOR, Format("%04X", Big(supplemental, 11, 2))});
    }
    return x;
}

class Capture : public Monitor, public ::testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(Capture, EndsShowingItsLastTimingPackets) {
    auto recording = ReadCapture(GetParam());
    if (!recording) return;  // already failed, naming the path
    std::vector<std::uint8_t> stream = *recording;
    ASSERT_FALSE(stream.empty());
    Expectation x = Expect(stream);
    // Without both kinds of packet the expected labels would be incomplete or empty, and the wait
    // below could hold without proving much.
    if (std::string(GetParam()).rfind("timing", 0) == 0) {
        ASSERT_GT(x.primaries, 0);
        ASSERT_GT(x.supplementals, 0);
    }

    ASSERT_TRUE(rx.Send(stream));
    // Everything shown at once, before the line falls silent and blanks the panel again.
    auto shows = [&](const Screen& s) {
        // All labels must match on the same screen; matching one after another at different
        // moments is not enough.
        for (const auto& [id, text] : x.labels)
            if (s.Shown(id) != text) return false;
        return x.dateColor.empty() || s.Color(DATE) == x.dateColor;
    };
    // The wait accepts more ignored packets than expected so that it can end; the equality after
    // it catches a surplus. The lambda builds its text when the expectation fails.
    EXPECT_TRUE(program->WaitFor([&](const Screen& s) { return shows(s) && s.ignored >= x.ignored; })) << [&] {
        std::string out = "ignored " + std::to_string(screen().ignored) + " of " + std::to_string(x.ignored) + "\n";
        for (const auto& [id, text] : x.labels)
            out += std::to_string(id) + ": '" + screen().Shown(id) + "' want '" + text + "'\n";
        return out;
    }();
    EXPECT_EQ(screen().ignored, x.ignored);
    if (x.primaries == 0) {
        EXPECT_EQ(screen().text.at(DATE), "No contact") << "a stream without timing packets shows nothing";
        EXPECT_EQ(screen().text.at(HOURS), "");
        EXPECT_EQ(screen().text.at(MODE), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Recorded, Capture,
                         ::testing::Values("timing-a.bin", "timing-b.bin", "timing-c.bin", "timing-d.bin",
                                           "navigation-e.bin"),
                         [](const auto& param) {
                             // Test names may hold letters, digits and underscores, so
                             // "timing-a.bin" becomes "timing_a". A file name added to the list
                             // needs a '-', or replace throws.
                             std::string name = param.param;
                             return name.substr(0, name.find('.')).replace(name.find('-'), 1, "_");
                         });
