/*
 * Turns one snapshot of the receiver's state and the process's figures into the text format that
 * Prometheus scrapes. Render walks through the metric families in a fixed order and passes each to
 * a Writer, which appends the HELP and TYPE lines and then the samples to a single string. A value
 * that is not known yet keeps its family's two heading lines but gets no sample, so a reader can
 * tell "unknown" from zero. Apart from the program's version and the real-time clock, all values
 * come from the two arguments.
 */
#include "metrics/exposition.h"

#include <time.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/version.h"
#include "text/utf.h"

namespace skv::metrics {
namespace {

// NaN and the infinities are spelled out by hand, because to_chars writes "nan" and "inf" where
// the format's usual spelling is NaN, +Inf and -Inf.
void AppendNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buffer[32];
    // Gives the shortest text that reads back as the same double, independent of the locale, so
    // the decimal point is never a comma. 32 characters hold any double in this form.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The float as the receiver's decimal (its shortest form), then scaled: 1.23 ns is 1.23e-09 s,
// not the float's binary tail carried along.
double Scaled(float value, double divisor) {
    // NaN and infinity have no decimal digits to go through; they pass unscaled, and AppendNumber
    // spells them.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double decimal = 0;
    // Parsed again as a double: the float 1.23 widened directly would be 1.2300000190734863, while
    // its text "1.23" gives the double nearest to 1.23.
    std::from_chars(buffer, written.ptr, decimal);
    return decimal / divisor;  // 1e9 is exact, so this rounds once
}

// Escapes the three characters that would end or break a quoted label value: a"b becomes a\"b, and
// a line feed becomes a backslash and an n. The caller writes the quotes around it.
void AppendLabelValue(std::string& out, std::u16string_view text) {
    for (char c : text::ToUtf8(text)) {
        if (c == '\\' || c == '"')
            (out += '\\') += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

// Family opens a metric and Sample adds lines to it, so Family has to come first; both return the
// Writer so that calls can be chained. The string it appends to belongs to the caller and must
// outlive it.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    Writer& Family(const char* name, const char* type, const char* help) {
        // Only the pointer is kept, so the name must live until the family's last sample; the
        // callers pass string literals.
        name_ = name;
        ((((out_ += "# HELP ") += name) += ' ') += help) += '\n';
        ((((out_ += "# TYPE ") += name) += ' ') += type) += '\n';
        return *this;
    }
    // The labels are written as given, without braces but already quoted and escaped, such as
    // kind="primary". Without labels the braces are left out.
    Writer& Sample(double value, std::string_view labels = {}) {
        out_ += name_;
        if (!labels.empty()) ((out_ += '{') += labels) += '}';
        out_ += ' ';
        AppendNumber(out_, value);
        out_ += '\n';
        return *this;
    }

private:
    std::string& out_;
    const char* name_ = "";
};

// Real time, not steady time, because FeedUp compares it with the feed's own real-time stamp. The
// seconds are widened before the multiplication: 1 s and 5 ns give 1000000005.
std::int64_t RealtimeNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// What a fleet's operator watches besides the receiver: which build runs, and whether the time
// daemon gets its samples.
void AppendService(Writer& w, const Snapshot& s) {
    // The value is always 1 and the information sits in the label, so the version can be joined to
    // other metrics in a query.
    std::string version = "version=\"";
    for (char c : std::string_view(ProgramVersion())) {
        if (c == '\\' || c == '"') version += '\\';
        version += c;
    }
    version += '"';
    w.Family("skelvorin_build_info", "gauge", "Always 1; the program's version.").Sample(1, version);
    // Judged at the moment of rendering, so a feed that has gone quiet turns to 0 even though its
    // stored state has not changed.
    w.Family("skelvorin_time_feed_up", "gauge",
             "1 while samples are being written to the time daemon's shared memory, else 0.")
        .Sample(FeedUp(s.feed, RealtimeNanos()) ? 1 : 0);
    w.Family("skelvorin_time_feed_samples_total", "counter", "Samples written to the time daemon's shared memory.")
        .Sample(static_cast<double>(s.feed.samples));
}

// The time daemon's offset and how good the stamps are, once enough packets tell them.
void RenderArrivalDelay(Writer& w, const refclock::ArrivalDelay& delay) {
    const struct {
        const char* name;
        const char* help;
        double value;
    } known[] = {
        {"skelvorin_arrival_delay_seconds",
         "Median of the receiver's primary packets' arrival after the second they name, over the last 10 minutes of "
         "trusted packets: the time daemon's offset.",
         delay.medianSeconds},
        {"skelvorin_arrival_delay_spread_p95_seconds",
         "95th percentile of the packets' distance from the median arrival delay, over the same packets.",
         delay.spreadP95Seconds},
        {"skelvorin_arrival_delay_spread_max_seconds",
         "Largest distance of a packet's arrival delay from the median, over the same packets.", delay.spreadMaxSeconds},
        {"skelvorin_arrival_delay_gate_seconds",
         "How far from the median a packet's arrival delay may lie and still reach the time daemon or set the clock.",
         delay.gateSeconds},
    };
    // All four gauges hang on the one flag `known`: they appear together or not at all, and their
    // headings are written either way.
    for (const auto& gauge : known) {
        w.Family(gauge.name, "gauge", gauge.help);
        if (delay.known) w.Sample(gauge.value);
    }
    // A counter starts at a true zero, so unlike the gauges it is written even while the delay is
    // unknown.
    w.Family("skelvorin_gated_packets_total", "counter",
             "Trusted primary packets that came too far from the median arrival delay: no sample, no clock set.")
        .Sample(static_cast<double>(delay.gated));
}

// How the thread that stamps the packets is scheduled, once it has read.
void RenderReader(Writer& w, host::ReaderPriority priority) {
    w.Family("skelvorin_serial_reader_realtime", "gauge",
             "1 while the serial reader runs at real-time priority, 0 at normal priority.");
    // No sample while the priority is unknown, since 0 would claim normal priority.
    if (priority != host::ReaderPriority::Unknown) w.Sample(priority == host::ReaderPriority::RealTime ? 1 : 0);
}

}  // namespace

// Being attached is not enough: a sample must have been written, and less than kFeedUpNanos ago.
// One exactly that old no longer counts. A stamp of 0 means no sample yet and is ruled out by
// itself, whatever the clock says. A stamp later than `now`, as after the clock was set back,
// counts as recent.
bool FeedUp(const refclock::FeedState& feed, std::int64_t nowRealtimeNanos) {
    return feed.kind == refclock::FeedState::Kind::Attached && feed.lastSampleRealtimeNanos != 0 &&
           feed.lastSampleRealtimeNanos > nowRealtimeNanos - kFeedUpNanos;
}

// Builds the whole text in memory and returns it. The order of the calls is the order of the
// output, and a family's samples must directly follow its headings.
std::string Render(const Snapshot& s, const ProcessStats& process) {
    std::string out;
    // Only saves reallocations; the text may grow beyond it.
    out.reserve(4096);
    Writer w(out);
    const RECEIVERSTATE& o = s.oscillator;
    // Guards each value taken from `o`, which carries nothing to report until this is true.
    const bool osc = s.hasOscillator;

    w.Family("skelvorin_receiver_connected", "gauge", "1 while packets arrive from the receiver, 0 while it is out of contact.")
        .Sample(s.connected ? 1 : 0);
    w.Family("skelvorin_last_packet_timestamp_seconds", "gauge", "Host real time of the last packet from the receiver.");
    // Before the first packet a 0 here would read as a packet received in 1970.
    if (s.anyPacket) w.Sample(s.lastPacketSeconds);
    // One family with three labelled samples, so their sum is the number of packets counted.
    w.Family("skelvorin_packets_total", "counter", "Packets received, by what became of them.")
        .Sample(static_cast<double>(s.primaryPackets), R"(kind="primary")")
        .Sample(static_cast<double>(s.supplementalPackets), R"(kind="supplemental")")
        .Sample(static_cast<double>(s.ignoredPackets), R"(kind="ignored")");

    w.Family("skelvorin_pps_offset_seconds", "gauge", "Offset of the PPS output as the receiver reports it.");
    // Nanoseconds to seconds: a reported 25 becomes 2.5e-08.
    if (osc) w.Sample(Scaled(o.flPpsOffsetNs, 1e9));
    w.Family("skelvorin_frequency_offset_ratio", "gauge", "Frequency offset of the 10 MHz output, as a ratio.");
    // Parts per billion to a plain ratio: 0.05 becomes 5e-11.
    if (osc) w.Sample(Scaled(o.flFrequencyOffsetPpb, 1e9));
    w.Family("skelvorin_dac_volts", "gauge", "Voltage of the oscillator's control DAC.");
    // Divided by 1 only for the detour through the decimal text, which drops the float's binary
    // tail; the temperature below is treated the same way.
    if (osc) w.Sample(Scaled(o.flDacVolts, 1));
    w.Family("skelvorin_temperature_celsius", "gauge", "Temperature the receiver reports.");
    if (osc) w.Sample(Scaled(o.flTemperatureC, 1));
    w.Family("skelvorin_holdover_seconds", "gauge", "Time the oscillator has been in holdover.");
    if (osc) w.Sample(o.dwHoldover);
    w.Family("skelvorin_discipline_mode", "gauge", "Discipline mode code (0 normal, 2 and 3 holdover).");
    if (osc) w.Sample(o.iDisciplineMode);
    w.Family("skelvorin_discipline_activity", "gauge", "Discipline activity code.");
    if (osc) w.Sample(o.iDisciplineActivity);
    w.Family("skelvorin_gps_status", "gauge", "GPS decoding status code (0 doing fixes).");
    if (osc) w.Sample(o.iGpsStatus);
    // The codes above are for alerts and graphs, this one for reading: the names are labels on a
    // constant 1. Each new combination of names is therefore a new time series, and the old one
    // ends.
    w.Family("skelvorin_status_info", "gauge", "Names of the discipline mode, activity and GPS status as the screen shows them.");
    if (osc) {
        std::string labels = "mode=\"";
        // The names are UTF-16 text; they are converted to UTF-8 and escaped on the way, then
        // closed by the quote that starts the next piece.
        AppendLabelValue(labels, o.szDisciplineMode);
        labels += "\",activity=\"";
        AppendLabelValue(labels, o.szDisciplineActivity);
        labels += "\",gps=\"";
        AppendLabelValue(labels, o.szGpsStatus);
        labels += '"';
        w.Sample(1, labels);
    }
    // The bit mask is written as one decimal number: bits 0 and 3 set give 9, and 0 means no
    // alarm.
    w.Family("skelvorin_critical_alarms", "gauge", "Critical alarm bits.");
    if (osc) w.Sample(o.wCriticalAlarms);
    w.Family("skelvorin_minor_alarms", "gauge", "Minor alarm bits.");
    if (osc) w.Sample(o.wMinorAlarms);

    w.Family("skelvorin_receiver_time_offset_seconds", "gauge",
             "Receiver UTC minus the host's real-time clock at the packet's arrival.");
    // Positive when the receiver's time is ahead of the host's clock, negative when it is behind.
    if (s.hasTime) w.Sample(s.receiverOffsetSeconds);
    RenderArrivalDelay(w, s.arrivalDelay);
    RenderReader(w, s.readerPriority);
    w.Family("skelvorin_clock_sets_total", "counter", "Attempts to set the system clock from the receiver, by result.")
        .Sample(static_cast<double>(s.clockSetsOk), R"(result="ok")")
        .Sample(static_cast<double>(s.clockSetsRefused), R"(result="refused")");

    AppendService(w, s);

    // These three carry the conventional names shared by Prometheus client libraries, without this
    // program's prefix, so that ordinary dashboards find them.
    w.Family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.")
        .Sample(process.cpuSeconds);
    w.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.").Sample(process.residentBytes);
    w.Family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.")
        .Sample(process.startTimeSeconds);
    return out;
}

}  // namespace skv::metrics
