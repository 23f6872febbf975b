/*
 * Turns the recorded history, the stability figures, the screen's labels and its picture into the
 * JSON, CSV, PNG and mixed binary answers a web page reads. The Append functions write onto the
 * end of a caller's string, and the functions that return an answer gather the data first and then
 * call them. History answers pass through ReachOf, which bounds the seconds, and SelectHistory,
 * which copies them piece by piece. Screen answers compare the run, frame and label serial a page
 * holds with two process-wide stores, LabelBook and Pictures, each behind its own mutex, so that a
 * page which hands back its last numbers gets only the differences.
 */
#include "web/web_data.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/settings.h"
#include "core/version.h"
#include "host/screen.h"
#include "metrics/history_csv.h"
#include "metrics/json.h"
#include "metrics/modes.h"
#include "platform/window.h"
#include "text/utf.h"

namespace skv::metrics {
namespace {

// The largest 64-bit value has 20 digits, so 24 characters suffice and the conversion cannot fail.
// to_chars writes no terminator, hence the append up to result.ptr.
void AppendInteger(std::string& out, std::uint64_t value) {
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

// Unlike AppendColumn this writes no leading comma, so the caller puts one between arrays. Values
// pass through double, which holds integers exactly up to 2^53.
template <class Number>
void AppendNumbers(std::string& out, const char* key, const std::vector<Number>& values) {
    ((out += '"') += key) += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        AppendJsonNumber(out, static_cast<double>(values[i]));
    }
    out += ']';
}

// Three bytes become four digits of six bits each: "Man" is 0x4D616E, which splits into 19, 22, 5
// and 46 and gives "TWFu". The length is rounded up to whole groups of four, so 4 bytes reserve 8
// characters.
void AppendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise widen to a
        // negative number and overwrite the bits of its neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kDigits[v >> shift & 63];
    }
    // One byte left gives two digits and "==", two give three digits and "=". "M" alone is
    // 0x4D0000, whose first two sextets are 19 and 16, so it becomes "TQ==".
    if (const std::size_t left = bytes.size() - i) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           (left == 2 ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += left == 2 ? kDigits[v >> 6 & 63] : '=';
        out += '=';
    }
}

// The low five bits of a static control's style hold its type as a number, not as separate flags,
// so they are masked and compared whole. Types other than centre and right fall back to left.
const char* Alignment(DWORD style) {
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

void AppendModesJson(std::string& out) {
    out += "\"modes\":[";
    bool first = true;
    for (const Mode& mode : Modes()) {
        if (!first) out += ',';
        first = false;
        JsonObject(out)
            .Text("name", mode.name)
            .Bool("holdover", mode.holdover)
            .Bool("locked", mode.locked)
            .Text("colour", mode.colour)
            .Close();
    }
    out += ']';
}

void AppendHistoryJson(std::string& out, std::span<const Sample> samples, Held held, std::size_t capacity, bool loading) {
    // Only an estimate to spare reallocations; the string still grows if the modes or the values
    // need more.
    out.reserve(out.size() + 96 + samples.size() * 80);
    out += "{\"first\":";
    AppendInteger(out, held.first);
    out += ",\"next\":";
    AppendInteger(out, held.next);
    out += ",\"more\":";
    out += held.more ? "true" : "false";
    // The page keeps no more than the monitor does.
    out += ",\"capacity\":";
    AppendInteger(out, capacity);
    out += ",\"loading\":";
    out += loading ? "true" : "false";
    out += ',';
    AppendModesJson(out);
    AppendColumn(out, "t", samples, [&](const Sample& s) { AppendInteger(out, s.t); });
    const struct {
        const char* key;
        float Sample::*field;
    } floats[] = {{"pps_ns", &Sample::ppsNs}, {"mhz_ppb", &Sample::mhzPpb}, {"dac_v", &Sample::dacV}, {"temp_c", &Sample::tempC}};
    for (const auto& f : floats)
        AppendColumn(out, f.key, samples, [&](const Sample& s) {
            // Writing null instead of skipping the sample keeps index i the same second in every
            // column.
            if (s.HasOscillator())
                AppendJsonFloat(out, s.*f.field);
            else
                out += "null";
        });
    // The entries hold plain function pointers, so a lambda added here must not capture anything.
    const struct {
        const char* key;
        unsigned (*value)(const Sample&);
        bool alarms;  // null also where the words are not known
    } integers[] = {
        {"mode", [](const Sample& s) -> unsigned { return s.mode; }, false},
        {"gps_status", [](const Sample& s) -> unsigned { return s.gpsStatus; }, false},
        {"critical_alarms", [](const Sample& s) -> unsigned { return s.criticalAlarms; }, true},
        {"minor_alarms", [](const Sample& s) -> unsigned { return s.minorAlarms; }, true},
    };
    for (const auto& c : integers)
        AppendColumn(out, c.key, samples, [&](const Sample& s) {
            // The alarm columns need both conditions: a sample with an oscillator but no known
            // alarm words gives numbers for mode and gps_status and null for the two alarm
            // columns.
            if (s.HasOscillator() && (!c.alarms || s.HasAlarms()))
                AppendInteger(out, c.value(s));
            else
                out += "null";
        });
    AppendColumn(out, "connected", samples, [&](const Sample& s) { out += s.Connected() ? "true" : "false"; });
    out += "}\n";
}

void AppendStabilityJson(std::string& out, const Stability& stability) {
    out += '{';
    AppendNumbers(out, "tau_seconds", stability.tauSeconds);
    out += ',';
    AppendNumbers(out, "n", stability.terms);
    const std::pair<const char*, const Deviation*> deviations[] = {
        {"adev", &stability.adev}, {"mdev", &stability.mdev}, {"tdev", &stability.tdev}, {"hdev", &stability.hdev}};
    // Each deviation gives three arrays, its value and its bounds, as in "adev", "adev_lo" and
    // "adev_hi". The comma can go before each one because tau_seconds and n are already written.
    for (const auto& [name, d] : deviations) {
        const std::string key = name;
        out += ',';
        AppendNumbers(out, key.c_str(), d->value);
        out += ',';
        AppendNumbers(out, (key + "_lo").c_str(), d->lo);
        out += ',';
        AppendNumbers(out, (key + "_hi").c_str(), d->hi);
    }
    out += "}\n";
}

void AppendScreenJson(std::string& out, std::span<const labels::ShownLabel> labels, std::uint64_t frame,
                      const ScreenPatch* patch, const LabelChanges* changes, bool pngApart) {
    JsonObject j(out);
    // Without `changes` the caller has no serial to compare, so the full set goes out, with
    // places, device and version.
    const bool whole = !changes || changes->whole;
    if (whole) j.Text("device", DeviceName()).Text("version", ProgramVersion());
    j.Number("run", static_cast<double>(RunToken())).Number("frame", static_cast<double>(frame));
    if (changes) j.Number("labels_serial", static_cast<double>(changes->serial)).Bool("labels_whole", whole);
    j.Key("labels");
    std::vector<RECT> rects;
    for (const labels::ShownLabel& l : labels) rects.push_back(l.rect);
    // Rows are worked out from all the labels, not just the ones sent, so that rows[i] goes with
    // labels[i].
    const std::vector<std::size_t> rows = labels::Rows(rects);
    out += '[';
    bool first = true;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The size check makes an index beyond the end of `changed` count as unchanged instead of
        // reading past the vector.
        if (!whole && !(i < changes->changed.size() && changes->changed[i])) continue;
        const labels::ShownLabel& l = labels[i];
        if (!first) out += ',';
        first = false;
        // Exactly '#', six hex digits and the terminator; each colour part is one byte, so it
        // never takes more than two digits.
        char color[8];
        std::snprintf(color, sizeof color, "#%02X%02X%02X", GetRValue(l.fg), GetGValue(l.fg), GetBValue(l.fg));
        JsonObject label(out);
        label.Number("id", l.id);
        if (whole)
            label.Number("x", l.rect.left)
                .Number("y", l.rect.top)
                .Number("w", l.rect.right - l.rect.left)
                .Number("h", l.rect.bottom - l.rect.top)
                .Number("line", static_cast<double>(rows[i]))
                .Text("align", Alignment(l.style));
        label.Text("text", text::ToUtf8(l.text));
        if (whole || (i < changes->coloured.size() && changes->coloured[i])) label.Text("color", color);
        label.Close();
    }
    out += ']';
    // An empty change leaves the "patch" key out altogether, and a page can take its absence as
    // nothing to draw.
    if (patch && !patch->changed.Empty()) {
        j.Key("patch");
        out += "{\"rects\":[";
        for (int i = 0; i < patch->changed.count; ++i) {
            const RECT& r = patch->changed.rects[i];
            // Each number is followed by a comma, and the last comma is then turned into the
            // closing bracket: a rectangle from (10, 20) to (40, 60) is written "10,20,30,40," and
            // ends as "10,20,30,40]". This relies on a non-empty change having at least one
            // rectangle, and on coordinates of zero or more, since the cast is to an unsigned
            // type.
            for (const LONG v : {r.left, r.top, Width(r), Height(r)}) {
                AppendInteger(out, static_cast<std::uint64_t>(v));
                out += ',';
            }
        }
        out.back() = ']';
        if (pngApart) {
            out += ",\"png_bytes\":";
            AppendInteger(out, patch->png.size());
            out += '}';
        } else {
            out += ",\"png\":\"";
            AppendBase64(out, patch->png);
            out += "\"}";
        }
    }
    j.Close();
    out += '\n';
}

namespace {

// Seconds copied under the history's lock at a time: the packets' Record never waits long,
// however many answers are being made.
constexpr std::size_t kCopyPiece = 4096;

// The seconds an answer to `span` reaches over: from the first the ring reaches, a day at most.
struct Reach {
    std::uint64_t first = 0, last = 0;
    bool any = false;
};
Reach ReachOf(const History& history, const Span& span) {
    const std::uint64_t next = history.Next();
    if (next == 0) return {};
    // The ring reaches back Capacity() seconds from `next`: with a capacity of 100 and `next` at
    // 1000 the oldest is 900. The comparison keeps the subtraction from wrapping below zero while
    // the ring is not yet full.
    const std::uint64_t oldest = next > history.Capacity() ? next - history.Capacity() : 0;
    const std::uint64_t first = std::max(span.First(), oldest), last = std::min(span.toTime, next - 1);
    if (first > last) return {};
    // Both ends are inclusive, so a full day ends at first + (kMostAnswerSeconds - 1). The day is
    // counted from the clipped start, not from the start the span asked for.
    return {first, std::min(last, first + (kMostAnswerSeconds - 1)), true};
}

}  // namespace

Held SelectHistory(const History& history, const Span& span, std::vector<Sample>& out) {
    out.clear();
    const Reach reach = ReachOf(history, span);
    if (reach.any) {
        // Reserves for the whole reach, though seconds without a sample, or not locked when only
        // locked ones are wanted, leave the result shorter.
        out.reserve(reach.last - reach.first + 1);
        std::vector<Sample> piece;
        std::uint64_t from = reach.first;
        // CopyPart hands back the second to go on from, and zero ends the loop.
        do {
            from = history.CopyPart(from, reach.last, kCopyPiece, piece);
            for (const Sample& s : piece)
                if (!span.locked || Locked(s)) out.push_back(s);
        } while (from);
    }
    // Where the next answer begins: after the day, when the span and the history go on past it.
    Held held;
    // Next() is read again because samples may have arrived during the copying. If the reach ended
    // at 999 and the history's next is now 1001, a span that goes on past 999 gets `more` with
    // `next` at 1000, so the new sample is left for the next request and not skipped.
    held.next = history.Next();
    held.more = reach.any && reach.last < span.toTime && reach.last + 1 < held.next;
    if (held.more) held.next = reach.last + 1;
    held.first = out.empty() ? held.next : out.front().t;
    return held;
}

// Uses the same ReachOf as SelectHistory but copies nothing, so the size of an answer can be
// judged before it is made. Zero means no history or nothing within reach.
std::uint64_t AnswerSeconds(const Span& span) {
    const History* history = TheHistory();
    const Reach reach = history ? ReachOf(*history, span) : Reach{};
    return reach.any ? reach.last - reach.first + 1 : 0;
}

HistoryAnswer HistoryJson(const Span& span) {
    HistoryAnswer answer;
    History* history = TheHistory();
    if (!history) {
        // With no history the page still gets a complete object: empty arrays, zero positions and
        // the default capacity.
        AppendHistoryJson(answer.text, {}, {}, kHistorySamples, false);
        return answer;
    }
    std::vector<Sample> samples;
    answer.held = SelectHistory(*history, span, samples);
    AppendHistoryJson(answer.text, samples, answer.held, history->Capacity(), history->Loading());
    return answer;
}

HistoryAnswer HistoryCsv(const Span& span) {
    HistoryAnswer answer{std::string(kCsvHeader), {}};
    History* history = TheHistory();
    if (!history) return answer;
    std::vector<Sample> samples;
    answer.held = SelectHistory(*history, span, samples);
    answer.text.reserve(answer.text.size() + samples.size() * 64);
    for (const Sample& s : samples) AppendCsvRow(answer.text, s);
    return answer;
}

std::string ScreenJson() {
    std::vector<labels::ShownLabel> shown;
    labels::Read(shown);
    std::string out;
    AppendScreenJson(out, shown, host::LatestScreenFrame());
    return out;
}

namespace {

// What a page does not hold yet, into `out` (the PNG after the JSON when `binary`).
void AppendScreenAnswer(std::string& out, const ScreenHeld& held, bool labelsAsked, bool binary) {
    // Frame numbers and label serials mean something only within one run. Those from another are
    // replaced by zero below, which brings the whole screen and the whole set of labels.
    const bool thisRun = held.run == RunToken();
    std::vector<labels::ShownLabel> shown;
    labels::Read(shown);
    ScreenPatch patch;
    const bool drawn = ScreenPatchPng(thisRun ? held.frame : 0, patch);
    // Called even when the labels were not asked for, so the book still takes note of the labels
    // just read.
    const LabelChanges changes = ChangedLabels(shown, thisRun ? held.labels : 0);
    const std::size_t start = out.size();
    // Holds the place of the length, which is known only once the JSON has been written behind it.
    if (binary) out.append(4, '\0');
    AppendScreenJson(out, shown, patch.frame, drawn ? &patch : nullptr, labelsAsked ? &changes : nullptr, binary);
    if (!binary) return;
    const std::size_t length = out.size() - start - 4;
    // The length covers the JSON alone, highest byte first: 300 becomes 0, 0, 1, 44.
    for (int i = 0; i < 4; ++i) out[start + i] = static_cast<char>(length >> (24 - 8 * i) & 0xFF);
    // The same condition under which AppendScreenJson writes "png_bytes", so the announced size
    // and the bytes that follow go together.
    if (drawn && !patch.changed.Empty()) out += patch.png;
}

}  // namespace

std::string ScreenJson(const ScreenHeld& held, bool labelsAsked) {
    std::string out;
    AppendScreenAnswer(out, held, labelsAsked, false);
    return out;
}

std::string ScreenBinary(const ScreenHeld& held) {
    std::string out;
    AppendScreenAnswer(out, held, true, true);
    return out;
}

std::uint64_t RunToken() {
    // Microseconds of the real time at the first look: no two runs on one address share one, and
    // it stays an exact number in a page's script.
    static const std::uint64_t token = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const auto us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
        // The mask keeps 53 bits, which a double holds exactly, and AppendScreenJson passes the
        // token as a double. The minimum of 1 keeps it apart from the zero of a default
        // ScreenHeld.
        return std::max<std::uint64_t>(1, us & ((std::uint64_t{1} << 53) - 1));
    }();
    return token;
}

namespace {

// The labels as the last look saw them, and the serial at which each last changed: every page
// that names the serial it holds is sent what changed since, however many pages follow.
struct LabelBook {
    std::mutex mutex;
    std::vector<labels::ShownLabel> last;
    // Both run parallel to `last`. A colour change also counts as a change, so colouredAt[i] is
    // never above changedAt[i].
    std::vector<std::uint64_t> changedAt, colouredAt;
    std::uint64_t serial = 0;
    std::uint64_t laidOutAt = 0;  // when the labels themselves (how many, which, where) last changed
};

// Text and colour are left out on purpose: they can be sent for one label, while a change of id,
// place or style calls for the whole set again.
bool SameLabel(const labels::ShownLabel& a, const labels::ShownLabel& b) {
    return a.id == b.id && SameRect(a.rect, b.rect) && a.style == b.style;
}

}  // namespace

LabelChanges ChangedLabels(std::span<const labels::ShownLabel> shown, std::uint64_t since) {
    static LabelBook book;
    std::lock_guard lock(book.mutex);
    bool laidOut = shown.size() == book.last.size();
    for (std::size_t i = 0; laidOut && i < shown.size(); ++i) laidOut = SameLabel(shown[i], book.last[i]);
    // The test for serial zero covers a first look with no labels, which would otherwise match the
    // empty `last` and leave the book without a serial.
    if (!laidOut || book.serial == 0) {
        book.laidOutAt = ++book.serial;
        book.changedAt.assign(shown.size(), book.serial);
        book.colouredAt.assign(shown.size(), book.serial);
    } else {
        bool bumped = false;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const bool coloured = shown[i].fg != book.last[i].fg;
            if (shown[i].text == book.last[i].text && !coloured) continue;
            // One look raises the serial once at most. If it stands at 7 and two labels differ,
            // both get 8: a page holding 7 is sent both, a page holding 8 neither.
            if (!bumped) ++book.serial, bumped = true;
            book.changedAt[i] = book.serial;
            if (coloured) book.colouredAt[i] = book.serial;
        }
    }
    // Has to come after the comparisons above, which need the previous labels.
    book.last.assign(shown.begin(), shown.end());
    LabelChanges out;
    out.serial = book.serial;
    // A serial from before the last new layout is too old for differences, and one above the
    // book's own was not given out by it. Zero is always below laidOutAt, so it gives the whole
    // set.
    out.whole = since < book.laidOutAt || since > book.serial;
    out.changed.resize(shown.size());
    out.coloured.resize(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        out.changed[i] = book.changedAt[i] > since;
        out.coloured[i] = book.colouredAt[i] > since;
    }
    return out;
}

namespace {

// The pictures are encoded once a frame, however many pages ask: the whole screen, and the last
// patch asked for (every page that follows is one frame behind, so one is enough).
struct Pictures {
    std::mutex mutex;
    host::ScreenCopy copy;
    std::uint64_t wholeFrame = 0;
    std::vector<std::uint8_t> whole;
    std::uint64_t patchSince = 0, patchFrame = 0;  // the patch's; its rectangles come again with it
    std::vector<std::uint8_t> patch;

    // Callers hold the mutex and have ruled out frame 0 first: wholeFrame also starts at 0, so the
    // comparison would otherwise report an empty picture as ready. wholeFrame moves only after a
    // successful encoding, so a failed one is tried again at the next request.
    bool Whole() {
        if (wholeFrame == copy.frame) return true;
        if (!host::EncodeScreenPng(copy.pixels, whole)) return false;
        wholeFrame = copy.frame;
        return true;
    }
};
Pictures& ThePictures() {
    static Pictures pictures;
    return pictures;
}

}  // namespace

bool ScreenPng(std::string& out) {
    Pictures& p = ThePictures();
    std::lock_guard lock(p.mutex);
    host::ReadScreenCopy(p.copy);
    if (p.copy.frame == 0 || !p.Whole()) return false;
    out.assign(p.whole.begin(), p.whole.end());
    return true;
}

bool ScreenPatchPng(std::uint64_t since, ScreenPatch& out) {
    Pictures& p = ThePictures();
    std::lock_guard lock(p.mutex);
    // `known` says whether the changes since that frame can still be told; if not, the code falls
    // through to the whole screen at the end.
    const bool known = host::ReadScreenCopy(p.copy, since, out.changed);
    if (p.copy.frame == 0) return false;
    out.frame = p.copy.frame;
    out.png.clear();
    if (known && out.changed.Empty()) return true;
    if (known && p.patchSince == since && p.patchFrame == p.copy.frame) {
        out.png.assign(p.patch.begin(), p.patch.end());
        return true;
    }
    if (known) {
        // No drawn frame has number zero, so if the encoding fails the half-written patch cannot
        // match a later request.
        p.patchFrame = 0;  // the kept patch is about to be overwritten
        if (host::EncodeScreenPatchPng(p.copy.pixels, out.changed.rects, out.changed.count, p.patch)) {
            p.patchSince = since;
            p.patchFrame = p.copy.frame;
            out.png.assign(p.patch.begin(), p.patch.end());
            return true;
        }
    }
    // Too far behind to tell, or changed all over: the whole screen.
    if (!p.Whole()) return false;
    // Replaces the finer rectangles with a single one for the full screen, to match the whole
    // picture sent with it.
    out.changed = host::ScreenChange{};
    out.changed.Add(host::kScreenRect);
    out.png.assign(p.whole.begin(), p.whole.end());
    return true;
}

const std::string& DeviceName() { return settings::PortDevice(1); }

}  // namespace skv::metrics
