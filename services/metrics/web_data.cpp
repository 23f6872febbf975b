/*
 * Turns the history, its Allan deviation, the screen's labels and the screen's picture into what a
 * page fetches. The Append functions only format the data they are given; HistoryJson, AllanJson
 * and ScreenJson first take copies of the process's own data and pass them on. ScreenPng alone
 * keeps state between calls: the last encoded picture, behind a mutex.
 */
#include "metrics/web_data.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/settings.h"
#include "core/version.h"
#include "host/screen.h"
#include "metrics/json.h"
#include "platform/window.h"
#include "text/utf.h"

namespace skv::metrics {
namespace {

void AppendInteger(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits. Writing integers
    // directly also keeps them exact above 2^53, where a double would round.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// One array of the history: a key and a value for every sample.
template <class Write>
void AppendColumn(std::string& out, const char* key, std::span<const Sample> samples, Write write) {
    ((out += ",\"") += key) += "\":[";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i) out += ',';
        write(samples[i]);
    }
    out += ']';
}

// Unlike AppendColumn it writes no leading comma, so the caller places the commas between members.
template <class Number>
void AppendNumbers(std::string& out, const char* key, const std::vector<Number>& values) {
    ((out += '"') += key) += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        AppendJsonNumber(out, static_cast<double>(values[i]));
    }
    out += ']';
}

const char* Alignment(DWORD style) {
    // The low five bits are the static control's type; types other than centred and right-aligned
    // count as left.
    switch (style & 0x1F) {
    case SS_CENTER:
        return "center";
    case SS_RIGHT:
        return "right";
    default:
        return "left";
    }
}

}  // namespace

void AppendHistoryJson(std::string& out, std::span<const Sample> samples, std::uint64_t first, std::uint64_t next) {
    // An estimate that spares repeated regrowth on a long history; the string still grows if the
    // text is longer.
    out.reserve(out.size() + 64 + samples.size() * 64);
    out += "{\"first\":";
    AppendInteger(out, first);
    out += ",\"next\":";
    AppendInteger(out, next);
    // The page keeps no more than the monitor does.
    out += ",\"capacity\":";
    AppendInteger(out, kHistorySamples);
    AppendColumn(out, "t", samples, [&](const Sample& s) { AppendInteger(out, s.t); });
    const struct {
        const char* key;
        float Sample::*field;
    } floats[] = {{"pps_ns", &Sample::ppsNs}, {"mhz_ppb", &Sample::mhzPpb}, {"dac_v", &Sample::dacV}, {"temp_c", &Sample::tempC}};
    for (const auto& f : floats)
        AppendColumn(out, f.key, samples, [&](const Sample& s) {
            // A sample without oscillator data still takes an entry, otherwise later values would
            // slip to the wrong index.
            if (s.HasOscillator())
                AppendJsonFloat(out, s.*f.field);
            else
                out += "null";
        });
    const struct {
        const char* key;
        std::uint8_t Sample::*field;
    } codes[] = {{"mode", &Sample::mode}, {"gps_status", &Sample::gpsStatus}};
    for (const auto& c : codes)
        AppendColumn(out, c.key, samples, [&](const Sample& s) {
            if (s.HasOscillator())
                AppendInteger(out, s.*c.field);
            else
                out += "null";
        });
    // Known for every sample, so this column has no nulls.
    AppendColumn(out, "connected", samples, [&](const Sample& s) { out += s.Connected() ? "true" : "false"; });
    out += "}\n";
}

void AppendAllanJson(std::string& out, const AllanDeviation& adev) {
    out += '{';
    AppendNumbers(out, "tau_seconds", adev.tauSeconds);
    out += ',';
    AppendNumbers(out, "adev", adev.adev);
    out += ',';
    AppendNumbers(out, "n", adev.terms);
    out += "}\n";
}

void AppendScreenJson(std::string& out, std::span<const labels::ShownLabel> labels, std::uint64_t frame) {
    JsonObject j(out);
    j.Text("device", DeviceName()).Text("version", ProgramVersion()).Number("frame", static_cast<double>(frame));
    j.Key("labels");
    out += '[';
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const labels::ShownLabel& l = labels[i];
        if (i) out += ',';
        char color[8];
        // A COLORREF keeps red in its low byte, so printing the number itself would swap red and
        // blue: 0x00FF8000 is "#0080FF". The text fills the eight bytes exactly, with its null.
        std::snprintf(color, sizeof color, "#%02X%02X%02X", GetRValue(l.fg), GetGValue(l.fg), GetBValue(l.fg));
        JsonObject label(out);
        label.Number("id", l.id)
            .Number("x", l.rect.left)
            .Number("y", l.rect.top)
            .Number("w", l.rect.right - l.rect.left)
            .Number("h", l.rect.bottom - l.rect.top)
            .Text("align", Alignment(l.style))
            .Text("text", text::ToUtf8(l.text))
            .Text("color", color);
        label.Close();
    }
    out += ']';
    j.Close();
    out += '\n';
}

std::string HistoryJson(std::uint64_t from) {
    std::string out;
    History* history = TheHistory();
    if (!history) {
        // Without a history the page still gets a complete object, with empty arrays and both
        // numbers 0.
        AppendHistoryJson(out, {}, 0, 0);
        return out;
    }
    std::vector<Sample> samples;
    const std::uint64_t first = history->Copy(from, samples);
    // `next` counts from the number Copy returned, not from the one asked for: 50 samples starting
    // at 100 give 150, where the following request can begin.
    AppendHistoryJson(out, samples, first, first + samples.size());
    return out;
}

std::string AllanJson() {
    std::vector<Sample> samples;
    // The deviation is worked out from a copy; without a history the samples stay empty.
    if (History* history = TheHistory()) history->Copy(0, samples);
    AllanDeviation adev;
    OverlappingAllanDeviation(samples, adev);
    std::string out;
    AppendAllanJson(out, adev);
    return out;
}

std::string ScreenJson() {
    std::vector<labels::ShownLabel> shown;
    labels::Read(shown);
    std::string out;
    // The frame number is read after the labels, so it can already belong to a later picture.
    AppendScreenJson(out, shown, host::LatestScreenFrame());
    return out;
}

bool ScreenPng(std::vector<std::uint8_t>& out) {
    // Encoded once a frame, however many pages ask.
    static std::mutex mutex;
    // The mutex guards all these statics, and the encoding runs under it: pages asking together
    // wait for one result instead of each encoding the picture.
    static host::ScreenCopy copy;
    static std::uint64_t encodedFrame = 0;
    static std::vector<std::uint8_t> encoded;
    std::lock_guard lock(mutex);
    host::ReadScreenCopy(copy);
    // Frame 0 means there is no picture yet; `out` is left as it was.
    if (copy.frame == 0) return false;
    if (copy.frame != encodedFrame) {
        // A failed encoding leaves encodedFrame alone, so the next request for this frame tries
        // again.
        if (!host::EncodeScreenPng(copy.pixels, encoded)) return false;
        encodedFrame = copy.frame;
    }
    out = encoded;
    return true;
}

const std::string& DeviceName() { return settings::PortDevice(1); }

}  // namespace skv::metrics
