/*
 * Turns one Snapshot into the status output, either as lines of text or as one JSON object on a
 * single line. Both renderers append to one string from top to bottom, and a part of the snapshot
 * whose flag is unset still keeps its place: blank lines or bare captions in the text, null in the
 * JSON. A reader thus meets the same lines and keys whatever has arrived so far. The JSON is built
 * through JsonObject, which places the commas and passes strings and numbers to the escaping and
 * number helpers.
 */
#include "metrics/status_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "core/log.h"
#include "text/utf.h"

namespace skv::metrics {
namespace {

// Indexed by month minus one; StatusText checks for 1 to 12 first and prints "?" for any other
// month.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The result is cut at 127 characters, the buffer less its terminator. Only short patterns go
// through here; texts of unknown length are appended to the string directly.
template <class... Args>
std::string Format(const char* format, Args... args) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    for (char c : utf8) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            (out += '\\') += c;
        else if (u < 0x20)
            out += Format("\\u%04x", u);
        else
            out += c;
    }
    out += '"';
}

void AppendJsonNumber(std::string& out, double value) {
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // Gives the shortest digits that read back as the same double, with a point whatever the
    // locale. The longest such text is 24 characters, so the buffer always suffices.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The float's shortest decimal, as the screen's digits come from the same value.
double Decimal(float value) {
    // Passed on as it is, for AppendJsonNumber to turn into null.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[32];
    // Widening 0.1f directly would give 0.10000000149011612 in the JSON. Going through the float's
    // own text "0.1" gives the double nearest to 0.1, which prints as 0.1 again.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double decimal = 0;
    std::from_chars(buffer, written.ptr, decimal);
    return decimal;
}

// Writes straight into the caller's string, which must outlive it. The constructor opens the
// brace, but no destructor closes it, so Close has to be called. To nest, call Key on the outer
// object, build an inner one on the same string, and close that before the outer one writes again.
class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
    void Close() { out_ += '}'; }
    // Leaves the text right after the colon, so exactly one value must follow before the next key.
    JsonObject& Key(const char* key) {
        if (!first_) out_ += ',';
        first_ = false;
        AppendJsonString(out_, key);
        out_ += ':';
        return *this;
    }
    JsonObject& Number(const char* key, double value) {
        Key(key);
        AppendJsonNumber(out_, value);
        return *this;
    }
    JsonObject& Text(const char* key, std::string_view value) {
        Key(key);
        AppendJsonString(out_, value);
        return *this;
    }
    JsonObject& Bool(const char* key, bool value) {
        Key(key);
        out_ += value ? "true" : "false";
        return *this;
    }
    JsonObject& Null(const char* key) {
        Key(key);
        out_ += "null";
        return *this;
    }

private:
    std::string& out_;
    bool first_ = true;
};

// What the service's operator asks besides the screen.
void AppendServiceText(std::string& out, const Snapshot& s) {
    out += "Device: ";
    out += log::Shown(s.device);
    out += '\n';
}

void AppendServiceJson(JsonObject& j, const Snapshot& s) { j.Text("device", s.device); }

}  // namespace

std::string StatusText(const Snapshot& s) {
    std::string out;
    const RECEIVERSTATE& t = s.time;
    const RECEIVERSTATE& o = s.oscillator;
    if (s.hasTime)
        out += Format("%02d:%02d:%02d\n", t.bHours, t.bMinutes, t.bSeconds);
    else
        out += "  :  :\n";
    // Each of the three cases writes exactly one line, so the lines below stay at their place. The
    // time above is printed even without contact, if one was ever received.
    if (!s.connected)
        out += "No contact\n";
    else if (s.hasTime)
        out += Format("%02d %3s %04d %3s\n", t.bDay, t.bMonth >= 1 && t.bMonth <= 12 ? kMonths[t.bMonth - 1] : "?",
                      t.wYear, t.fUtc ? "UTC" : "GPS");
    else
        out += "\n";
    if (s.hasOscillator) {
        std::string mode = text::ToUtf8(o.szDisciplineMode);
        // Only these two modes show the holdover: with 45 in dwHoldover, " (45 s)" follows the
        // mode's name.
        if (o.iDisciplineMode == 2 || o.iDisciplineMode == 3) mode += Format(" (%d s)", static_cast<int>(o.dwHoldover));
        out += mode + "\n";
        out += text::ToUtf8(o.szDisciplineActivity) + "\n";
        out += text::ToUtf8(o.szGpsStatus) + "\n";
        // The plus flag shows the sign of positive values too: 1.5 prints as +1.50.
        out += Format("PPS:   %+3.2f ns\n", static_cast<double>(o.flPpsOffsetNs));
        out += Format("10Mhz: %+3.2f ppb\n", static_cast<double>(o.flFrequencyOffsetPpb));
        out += Format("DAC:   %+1.4f v\n", static_cast<double>(o.flDacVolts));
        out += Format("Temp:  %3.1f C\n", static_cast<double>(o.flTemperatureC));
        out += Format("Crit:  %04X\n", o.wCriticalAlarms);
        out += Format("Minor: %04X\n", o.wMinorAlarms);
    } else {
        // Nine lines, as many as the branch above writes; a line added there needs its counterpart
        // here.
        out += "\n\n\nPPS:\n10Mhz:\nDAC:\nTemp:\nCrit:\nMinor:\n";
    }
    AppendServiceText(out, s);
    return out;
}

std::string StatusJson(const Snapshot& s) {
    std::string out;
    JsonObject j(out);
    j.Bool("connected", s.connected);
    if (s.anyPacket)
        j.Number("last_packet_timestamp_seconds", s.lastPacketSeconds);
    else
        j.Null("last_packet_timestamp_seconds");
    // The inner object follows its key in the same string; `j` must not be used until
    // packets.Close().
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
        // Carries no zone suffix, because the time may be on the GPS scale; time_scale tells
        // which.
        j.Text("receiver_time", Format("%04d-%02d-%02dT%02d:%02d:%02d", t.wYear, t.bMonth, t.bDay, t.bHours, t.bMinutes,
                                       t.bSeconds));
        j.Text("time_scale", t.fUtc ? "UTC" : "GPS");
        j.Number("receiver_time_offset_seconds", s.receiverOffsetSeconds);
    } else {
        j.Null("receiver_time").Null("time_scale").Null("receiver_time_offset_seconds");
    }

    const RECEIVERSTATE& o = s.oscillator;
    // `numbers` pairs by position with `values`, and `names` with `texts`. The loops take their
    // length from the key arrays, so a key added without its value would read past the end of the
    // other array.
    const char* numbers[] = {"discipline_mode", "discipline_activity", "gps_status", "holdover_seconds",
                             "critical_alarms", "minor_alarms", "pps_offset_ns", "frequency_offset_ppb",
                             "dac_volts", "temperature_celsius"};
    const char* names[] = {"discipline_mode_name", "discipline_activity_name", "gps_status_name"};
    if (s.hasOscillator) {
        const double values[] = {double(o.iDisciplineMode), double(o.iDisciplineActivity), double(o.iGpsStatus),
                                 double(o.dwHoldover), double(o.wCriticalAlarms), double(o.wMinorAlarms),
                                 Decimal(o.flPpsOffsetNs), Decimal(o.flFrequencyOffsetPpb), Decimal(o.flDacVolts),
                                 Decimal(o.flTemperatureC)};
        for (std::size_t i = 0; i < std::size(numbers); ++i) j.Number(numbers[i], values[i]);
        const WCHAR* texts[] = {o.szDisciplineMode, o.szDisciplineActivity, o.szGpsStatus};
        for (std::size_t i = 0; i < std::size(names); ++i) j.Text(names[i], text::ToUtf8(texts[i]));
    } else {
        for (const char* key : numbers) j.Null(key);
        for (const char* key : names) j.Null(key);
    }
    AppendServiceJson(j, s);
    j.Close();
    // The only raw newline in the output, since those within strings are escaped; one status is
    // therefore one line.
    out += '\n';
    return out;
}

}  // namespace skv::metrics
