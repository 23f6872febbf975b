/*
 * Renders the monitor's state for a terminal or as one JSON object. ReadStatus gathers the
 * snapshot and the record of the drawn labels; StatusText and StatusJson then work from that copy
 * alone. Both rebuild the screen's rows from the label rectangles through ScreenLines, and both
 * add the arrival delay and the service's details. The JSON helpers write nested objects straight
 * into the one output string, so the order of calls is the order of the text, and an inner object
 * has to be closed before its parent goes on.
 */
#include "metrics/status_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "core/log.h"
#include "metrics/json.h"
#include "platform/window.h"
#include "text/utf.h"

namespace skv::metrics {
namespace {

// The arguments pass through C varargs, so each must have exactly the type its conversion names;
// hence the casts to unsigned at some callers. Text beyond 127 characters is cut, which is why
// longer lines are joined with + outside.
template <class... Args>
std::string Format(const char* format, Args... args) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The float's shortest decimal, as the screen's digits come from the same value.
double Decimal(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[32];
    // Widening 0.1f directly would give 0.10000000149011612; written as the shortest text "0.1"
    // and read back as a double, it gives 0.1.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double decimal = 0;
    std::from_chars(buffer, written.ptr, decimal);
    return decimal;
}

// A time of the clock, UTC, to the millisecond: "2027-03-04 05:06:10.000".
std::string ClockTime(host::Millis ms, char separator) {
    // The separator is the caller's: a space for the terminal, 'T' for JSON, where the caller also
    // adds the closing Z.
    SYSTEMTIME t = host::FromMillis(ms);
    return Format("%04d-%02d-%02d%c%02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, separator, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
}

const char* FeedKindName(refclock::FeedState::Kind kind) {
    switch (kind) {
    case refclock::FeedState::Kind::Waiting: return "waiting";
    case refclock::FeedState::Kind::Attached: return "attached";
    case refclock::FeedState::Kind::Refused: return "refused";
    default: return "off";
    }
}

// The clock's step, from a record that may be a peer's: taken apart as doubles, so no pair of
// times can overflow.
double StepSeconds(const host::ClockSet& set) {
    // Positive when the clock was moved forward: from 1000 ms to 1500 ms gives 0.5.
    return (static_cast<double>(set.after) - static_cast<double>(set.before)) / 1000.0;
}

// A null pointer stands for a priority not known yet, and the caller turns it into a JSON null;
// ReaderText words the same case as "not reading yet".
const char* ReaderPriorityName(host::ReaderPriority priority) {
    switch (priority) {
    case host::ReaderPriority::RealTime: return "real-time";
    case host::ReaderPriority::Normal: return "normal";
    default: return nullptr;
    }
}

std::string ReaderText(host::ReaderPriority priority) {
    switch (priority) {
    case host::ReaderPriority::RealTime: return "real-time priority";
    case host::ReaderPriority::Normal: return "normal priority (on a busy host its stamps may come late)";
    default: return "not reading yet";
    }
}

std::string Packets(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " packet" : " packets"); }

// What the service's operator asks besides the screen.
void AppendServiceText(std::string& out, const Snapshot& s) {
    out += "Device: " + log::Shown(s.device) + "\n";
    out += "Time daemon feed: " + FeedText(s.feed) + "\n";
    out += "Last clock set: ";
    if (!s.hasLastSet) {
        out += "none\n";
    } else {
        const host::ClockSet& set = s.lastSet;
        // The new time comes first, then the one it replaced. The + flag keeps the sign on forward
        // steps too: "+0.500 s" against "-0.250 s".
        out += ClockTime(set.after, ' ') + " UTC, from " + ClockTime(set.before, ' ') +
               Format(" UTC (%+.3f s), ", StepSeconds(set)) + (set.ok ? "ok" : "refused") + "\n";
    }
    out += "Serial reader: " + ReaderText(s.readerPriority) + "\n";
}

// `out` must be the string `j` was opened on: the inner objects are built on `out` directly,
// between calls to `j`.
void AppendServiceJson(std::string& out, JsonObject& j, const Snapshot& s) {
    j.Text("device", s.device);
    if (const char* priority = ReaderPriorityName(s.readerPriority))
        j.Text("reader_priority", priority);
    else
        j.Null("reader_priority");
    j.Key("time_feed");
    JsonObject feed(out);
    feed.Text("state", FeedKindName(s.feed.kind));
    // With the feed off the unit is null whatever number the record holds; a negative number means
    // no unit in the other states as well.
    if (s.feed.kind == refclock::FeedState::Kind::Off || s.feed.unit < 0)
        feed.Null("unit");
    else
        feed.Number("unit", s.feed.unit);
    // Counts travel as doubles, which hold whole numbers exactly up to 2^53.
    feed.Number("samples", static_cast<double>(s.feed.samples));
    if (s.feed.lastSampleRealtimeNanos != 0)
        feed.Number("last_sample_timestamp_seconds", static_cast<double>(s.feed.lastSampleRealtimeNanos) / 1e9);
    else
        feed.Null("last_sample_timestamp_seconds");
    if (s.feed.kind == refclock::FeedState::Kind::Refused)
        feed.Text("reason", s.feed.reason);
    else
        feed.Null("reason");
    // Closed before `j` writes again, or last_clock_set would land inside time_feed.
    feed.Close();
    if (!s.hasLastSet) {
        j.Null("last_clock_set");
        return;
    }
    j.Key("last_clock_set");
    JsonObject set(out);
    set.Text("before", ClockTime(s.lastSet.before, 'T') + "Z")
        .Text("after", ClockTime(s.lastSet.after, 'T') + "Z")
        .Number("step_seconds", StepSeconds(s.lastSet))
        .Bool("ok", s.lastSet.ok);
    set.Close();
}

// How late the packets come and how evenly, what the gate held back, and the lines that give
// the time daemon that offset.
std::string ArrivalDelayText(const refclock::ArrivalDelay& d) {
    // Until the median is known, only the progress towards the minimum is told, with the gated
    // count if it is not zero. No daemon lines are given then, since they would carry an offset
    // nobody has measured.
    if (!d.known) {
        std::string out = Format("Arrival delay: not known yet (%u of %u trusted packets)\n",
                                 static_cast<unsigned>(d.packets), static_cast<unsigned>(refclock::kDelayMinimumPackets));
        if (d.gated) out += "  gated: " + Packets(d.gated) + " (no sample, no clock set)\n";
        return out;
    }
    // Without a unit of its own the report falls back to 0, so that the configuration lines below
    // can still be copied as they are.
    const int unit = d.unit >= 0 ? d.unit : 0;
    // The median goes unchanged, in seconds, into all the daemon lines: 0.0432 becomes "offset
    // 0.0432" for chrony and "time1 0.0432" for ntpd and ntpsec.
    const double offset = d.medianSeconds;
    std::string out = Format("Arrival delay: %.4f s (median of %u packets in 10 min)\n", offset,
                             static_cast<unsigned>(d.packets));
    out += Format("  spread: %.4f s from it at the 95th percentile, %.4f s at most\n", d.spreadP95Seconds,
                  d.spreadMaxSeconds);
    out += "  gated: " + Packets(d.gated) + Format(" further than %.4f s from it (no sample, no clock set)\n", d.gateSeconds);
    if (!d.hostSynchronised) out += "  the host's clock is not synchronised: the figure means nothing until it is\n";
    out += Format("  chrony:  refclock SHM %d refid GPS poll 2 dpoll 0 offset %.4f delay 0.2\n", unit, offset);
    // ntpd names a reference clock by a pseudo address: 28 is its shared memory driver and the
    // last number is the unit, so unit 1 is 127.127.28.1.
    out += Format("  ntpd:    server 127.127.28.%d minpoll 4 maxpoll 4\n", unit);
    out += Format("           fudge 127.127.28.%d time1 %.4f refid GPS\n", unit, offset);
    out += Format("  ntpsec:  refclock shm unit %d refid GPS time1 %.4f\n", unit, offset);
    // Both make these units' segments writable by every user, and whoever writes the sample
    // steers the clock: the feed refuses such a segment.
    if (unit >= 2)
        out += "  ntpd and ntpsec make unit " + std::to_string(unit) +
               " writable by every user, which the feed refuses: use unit 0 or 1 (SKELVORIN_REFCLOCK=shm:0, "
               "127.127.28.0)\n";
    return out;
}

// The keys are the same whether the delay is known or not, so a reader can rely on them; the
// figures drawn from the median are null until then. The packet and gated counts are real numbers
// in both cases.
void AppendArrivalDelayJson(JsonObject& j, const refclock::ArrivalDelay& d) {
    if (d.known)
        j.Number("arrival_delay_seconds", d.medianSeconds);
    else
        j.Null("arrival_delay_seconds");
    j.Number("arrival_delay_packets", d.packets).Bool("host_clock_synchronised", d.hostSynchronised);
    if (d.known)
        j.Number("arrival_delay_spread_p95_seconds", d.spreadP95Seconds)
            .Number("arrival_delay_spread_max_seconds", d.spreadMaxSeconds)
            .Number("arrival_delay_gate_seconds", d.gateSeconds);
    else
        j.Null("arrival_delay_spread_p95_seconds").Null("arrival_delay_spread_max_seconds").Null("arrival_delay_gate_seconds");
    j.Number("gated_packets", static_cast<double>(d.gated));
}

// What a label shows, without the padding that places it.
std::string_view Trimmed(std::string_view text) {
    // The result is a view into the argument, so it must be copied before that text goes away, as
    // ScreenLines does.
    const std::size_t first = text.find_first_not_of(' ');
    // A text of spaces only has no first character, and substr with npos would throw.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::size_t Characters(std::string_view utf8) {
    // Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx): "°C" is three bytes but
    // two characters. Padding by bytes would push the columns out of line.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The state and the screen are read one after the other, not at one instant, so a packet arriving
// in between may show in one and not in the other.
Status ReadStatus() {
    Status status{Read(), {}};
    labels::ReadRecord(status.screen);
    return status;
}

// Groups the labels into rows by their rectangles, sorts each row from left to right and joins the
// texts, padding captions so that what follows them lines up from row to row. Returns no lines at
// all when no label has text, which callers take as a screen not drawn yet.
std::vector<std::string> ScreenLines(const labels::ScreenRecord& screen) {
    using Label = labels::ScreenRecord::Label;
    // Points into the caller's record, which therefore has to outlive the items; only the text is
    // a copy.
    struct Item {
        const Label* label;
        std::string text;
        std::size_t band = 0;
        bool padded = false;  // a caption: what follows it starts in its column's place
    };
    std::vector<Item> items;
    // The count and each text's length come with the record, so both are limited to the arrays'
    // sizes before anything is indexed by them.
    const std::size_t count = std::min<std::size_t>(screen.count, labels::ScreenRecord::kMaxLabels);
    bool drawn = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Label& l = screen.labels[i];
        const std::size_t length = std::min<std::size_t>(l.length, labels::ScreenRecord::kTextLength);
        std::string text = text::ToUtf8(std::u16string_view(l.text, length));
        // Tested before trimming: a label holding only spaces still counts as drawn, although it
        // adds an empty text.
        drawn = drawn || !text.empty();
        items.push_back({&l, std::string(Trimmed(text))});
    }
    if (!drawn) return {};
    std::vector<RECT> rects;
    for (const Item& item : items) rects.push_back(item.label->rect);
    // Rows answers in the order of the rectangles, so the bands must be handed out before the sort
    // below moves the items.
    const std::vector<std::size_t> rows = labels::Rows(rects);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].band = rows[i];
    auto top = [](const Item& i) { return i.label->rect.top; };
    auto left = [](const Item& i) { return i.label->rect.left; };
    // Within a band the left edge decides, then the top; labels equal in both keep the record's
    // order, as the sort is stable.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.band != b.band) return a.band < b.band;
        return left(a) != left(b) ? left(a) < left(b) : top(a) < top(b);
    });
    // A caption is a left-aligned label with another one after it in the same row. The low five
    // bits of the style are the static control's type. This needs the sorted order, since it looks
    // at the next item.
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
        items[i].padded = (items[i].label->style & 0x1F) == SS_LEFT && items[i + 1].band == items[i].band;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == 0 || items[i].band != items[i - 1].band) lines.emplace_back();
        std::string& line = lines.back();
        line += items[i].text;
        if (!items[i].padded) continue;
        // The column is as wide as the widest caption sharing this left edge, in whatever row.
        // With "Time" and "Date UTC" the width is 8, so "Time" gets 5 spaces and "Date UTC" gets
        // 1. The item is itself among those measured, so the subtraction cannot go below one
        // space.
        std::size_t width = 0;
        for (const Item& other : items)
            if (other.padded && left(other) == left(items[i])) width = std::max(width, Characters(other.text));
        line.append(width + 1 - Characters(items[i].text), ' ');
    }
    // For a blank line find_last_not_of gives npos, and adding 1 wraps to 0, so the whole line is
    // erased.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

std::string StatusText(const Status& status) {
    const Snapshot& s = status.state;
    std::string out;
    const std::vector<std::string> lines = ScreenLines(status.screen);
    if (lines.empty()) out += "The screen is not drawn yet\n";
    // A peer's texts: nothing in them may steer the terminal.
    for (const std::string& line : lines) out += log::Shown(line) + "\n";
    out += ArrivalDelayText(s.arrivalDelay);
    AppendServiceText(out, s);
    return out;
}

// The unit is left out of a refusal when it is negative, giving "refused: why". Kinds not listed
// read as "off", as in FeedKindName.
std::string FeedText(const refclock::FeedState& feed) {
    const std::string unit = std::to_string(feed.unit);
    switch (feed.kind) {
    case refclock::FeedState::Kind::Waiting: return "waiting for unit " + unit;
    case refclock::FeedState::Kind::Attached:
        return "attached to unit " + unit + ", " + std::to_string(feed.samples) +
               (feed.samples == 1 ? " sample" : " samples");
    case refclock::FeedState::Kind::Refused:
        return std::string("refused") + (feed.unit >= 0 ? " for unit " + unit : std::string()) + ": " +
               log::Shown(feed.reason);
    default: return "off";
    }
}

std::string StatusJson(const Status& status) {
    const Snapshot& s = status.state;
    std::string out;
    JsonObject j(out);
    j.Bool("connected", s.connected);
    // Depends on anyPacket, not on the connection: after contact is lost the last packet's time is
    // still told, beside "connected": false.
    if (s.anyPacket)
        j.Number("last_packet_timestamp_seconds", s.lastPacketSeconds);
    else
        j.Null("last_packet_timestamp_seconds");
    j.Key("packets");
    JsonObject packets(out);
    packets.Number("primary", static_cast<double>(s.primaryPackets))
        .Number("supplemental", static_cast<double>(s.supplementalPackets))
        .Number("ignored", static_cast<double>(s.ignoredPackets));
    packets.Close();
    j.Key("clock_sets");
    JsonObject sets(out);
    sets.Number("ok", static_cast<double>(s.clockSetsOk)).Number("refused", static_cast<double>(s.clockSetsRefused));
    sets.Close();

    const RECEIVERSTATE& t = s.time;
    if (s.hasTime) {
        // Carries no zone letter, because the receiver may be keeping GPS time; time_scale says
        // which it is.
        j.Text("receiver_time", Format("%04d-%02d-%02dT%02d:%02d:%02d", t.wYear, t.bMonth, t.bDay, t.bHours, t.bMinutes,
                                       t.bSeconds));
        j.Text("time_scale", t.fUtc ? "UTC" : "GPS");
        j.Number("receiver_time_offset_seconds", s.receiverOffsetSeconds);
    } else {
        j.Null("receiver_time").Null("time_scale").Null("receiver_time_offset_seconds");
    }

    const RECEIVERSTATE& o = s.oscillator;
    // The keys pair by position with `values` and `texts` below. A key added here needs its value
    // at the same index, since the loops count the keys.
    const char* numbers[] = {"discipline_mode", "discipline_activity", "gps_status", "holdover_seconds",
                             "critical_alarms", "minor_alarms", "pps_offset_ns", "frequency_offset_ppb",
                             "dac_volts", "temperature_celsius"};
    const char* names[] = {"discipline_mode_name", "discipline_activity_name", "gps_status_name"};
    if (s.hasOscillator) {
        // Only the float fields go through Decimal; the integers convert to double exactly.
        const double values[] = {double(o.iDisciplineMode), double(o.iDisciplineActivity), double(o.iGpsStatus),
                                 double(o.dwHoldover), double(o.wCriticalAlarms), double(o.wMinorAlarms),
                                 Decimal(o.flPpsOffsetNs), Decimal(o.flFrequencyOffsetPpb), Decimal(o.flDacVolts),
                                 Decimal(o.flTemperatureC)};
        for (std::size_t i = 0; i < std::size(numbers); ++i) j.Number(numbers[i], values[i]);
        const WCHAR* texts[] = {o.szDisciplineMode, o.szDisciplineActivity, o.szGpsStatus};
        for (std::size_t i = 0; i < std::size(names); ++i) j.Text(names[i], text::ToUtf8(texts[i]));
    } else {
        // The same keys as in the branch above, so the object keeps its shape without an
        // oscillator.
        for (const char* key : numbers) j.Null(key);
        for (const char* key : names) j.Null(key);
    }
    AppendArrivalDelayJson(j, s.arrivalDelay);
    AppendServiceJson(out, j, s);
    const std::vector<std::string> lines = ScreenLines(status.screen);
    if (lines.empty()) {
        j.Null("screen");
    } else {
        j.Key("screen");
        // The array is written by hand between the key and the object's end, with a comma before
        // each entry but the first.
        out += '[';
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) out += ',';
            AppendJsonString(out, lines[i]);
        }
        out += ']';
    }
    j.Close();
    out += '\n';
    return out;
}

}  // namespace skv::metrics
