// What instances say to each other: one request, one reply, then the connection closes.
// Fixed little-endian layout, read and written with memcpy.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "metrics/status_text.h"

namespace skv::shell::wire {

constexpr std::uint32_t kMagic = 0x314E4B53;
constexpr std::uint32_t kNoText = 0xFFFFFFFFu;  // a null class or title: matches anything
constexpr std::uint32_t kMaxTextLength = 256;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kMaxRequestSize = kHeaderSize + 2 * kMaxTextLength * sizeof(char16_t);
constexpr std::size_t kReplySize = 8;

enum class Op : std::uint32_t { Find = 1, Foreground = 2, Status = 3 };

// Status: the monitor's shared record and its screen as they stand, between peers of one build
// (the size tells builds apart); a process that never published answers with no record.
static_assert(std::is_trivially_copyable_v<metrics::Status>);
static_assert(std::is_same_v<std::underlying_type_t<refclock::FeedState::Kind>, int>);
constexpr std::size_t kStatusHeaderSize = 8;
constexpr std::size_t kStatusReplySize = kStatusHeaderSize + sizeof(metrics::Status);

struct Request {
    Op op = Op::Find;
    std::uint32_t value = 0;  // Foreground: the window's handle value, low bit for its owned windows
    std::optional<std::u16string> className;
    std::optional<std::u16string> title;
};

inline void Put32(unsigned char* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
inline std::uint32_t Get32(const unsigned char* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// Returns the encoded size, or 0 when a text is too long to send.
inline std::size_t Encode(const Request& r, unsigned char (&out)[kMaxRequestSize]) {
    auto length = [](const std::optional<std::u16string>& s) {
        return s ? static_cast<std::uint32_t>(s->size()) : kNoText;
    };
    std::uint32_t cl = length(r.className), tl = length(r.title);
    if ((cl != kNoText && cl > kMaxTextLength) || (tl != kNoText && tl > kMaxTextLength)) return 0;
    Put32(out, kMagic);
    Put32(out + 4, static_cast<std::uint32_t>(r.op));
    Put32(out + 8, r.value);
    Put32(out + 12, cl);
    Put32(out + 16, tl);
    std::size_t at = kHeaderSize;
    for (const auto* s : {&r.className, &r.title})
        if (*s) {
            std::memcpy(out + at, (*s)->data(), (*s)->size() * sizeof(char16_t));
            at += (*s)->size() * sizeof(char16_t);
        }
    return at;
}

// The full size a request announces once its header is in, or 0 when the header is damaged.
inline std::size_t AnnouncedSize(const unsigned char* header) {
    if (Get32(header) != kMagic) return 0;
    std::uint32_t op = Get32(header + 4);
    if (op < static_cast<std::uint32_t>(Op::Find) || op > static_cast<std::uint32_t>(Op::Status)) return 0;
    std::size_t size = kHeaderSize;
    for (int i = 0; i < 2; ++i) {
        std::uint32_t n = Get32(header + 12 + 4 * i);
        if (n == kNoText) continue;
        if (n > kMaxTextLength) return 0;
        size += n * sizeof(char16_t);
    }
    return size;
}

inline std::optional<Request> Decode(const unsigned char* data, std::size_t size) {
    if (size < kHeaderSize || AnnouncedSize(data) != size) return std::nullopt;
    Request r;
    r.op = static_cast<Op>(Get32(data + 4));
    r.value = Get32(data + 8);
    std::size_t at = kHeaderSize;
    std::optional<std::u16string>* texts[2] = {&r.className, &r.title};
    for (int i = 0; i < 2; ++i) {
        std::uint32_t n = Get32(data + 12 + 4 * i);
        if (n == kNoText) continue;
        std::u16string s(n, u'\0');
        std::memcpy(s.data(), data + at, n * sizeof(char16_t));
        at += n * sizeof(char16_t);
        *texts[i] = std::move(s);
    }
    return r;
}

inline void EncodeReply(std::uint32_t result, unsigned char (&out)[kReplySize]) {
    Put32(out, kMagic);
    Put32(out + 4, result);
}

inline std::optional<std::uint32_t> DecodeReply(const unsigned char* data, std::size_t size) {
    if (size != kReplySize || Get32(data) != kMagic) return std::nullopt;
    return Get32(data + 4);
}

// Returns the size to send.
inline std::size_t EncodeStatusReply(const metrics::Status& status, unsigned char (&out)[kStatusReplySize]) {
    Put32(out, kMagic);
    if (!status.state.published) {
        Put32(out + 4, 0);
        return kStatusHeaderSize;
    }
    Put32(out + 4, static_cast<std::uint32_t>(sizeof status));
    std::memcpy(out + kStatusHeaderSize, &status, sizeof status);
    return kStatusReplySize;
}

// The record's size once the header is in: 0 for none, or nullopt when it is not ours.
inline std::optional<std::size_t> StatusRecordSize(const unsigned char* header) {
    if (Get32(header) != kMagic) return std::nullopt;
    std::uint32_t n = Get32(header + 4);
    if (n != 0 && n != sizeof(metrics::Status)) return std::nullopt;
    return n;
}

// A record's flags are whole bools, its feed's kind one of the kinds, and its names and the
// screen's texts end inside their arrays, before it is taken for a Status: the peer is another
// process, and its texts are printed.
inline bool StatusRecordSane(const unsigned char* record) {
    const unsigned char* state = record + offsetof(metrics::Status, state);
    for (std::size_t at : {offsetof(metrics::Snapshot, published), offsetof(metrics::Snapshot, connected),
                           offsetof(metrics::Snapshot, anyPacket), offsetof(metrics::Snapshot, hasTime),
                           offsetof(metrics::Snapshot, hasOscillator)})
        if (state[at] > 1) return false;
    for (std::size_t at : {offsetof(refclock::ArrivalDelay, known), offsetof(refclock::ArrivalDelay, hostSynchronised)})
        if (state[offsetof(metrics::Snapshot, arrivalDelay) + at] > 1) return false;
    for (std::size_t part : {offsetof(metrics::Snapshot, time), offsetof(metrics::Snapshot, oscillator)})
        for (std::size_t name : {offsetof(RECEIVERSTATE, szDisciplineMode), offsetof(RECEIVERSTATE, szDisciplineActivity),
                                 offsetof(RECEIVERSTATE, szGpsStatus)}) {
            bool ended = false;
            for (std::size_t i = 0; i < RS_NAME_LENGTH && !ended; ++i) {
                WCHAR c;
                std::memcpy(&c, state + part + name + i * sizeof c, sizeof c);
                ended = c == 0;
            }
            if (!ended) return false;
        }
    for (std::size_t at : {offsetof(metrics::Snapshot, hasLastSet),
                           offsetof(metrics::Snapshot, lastSet) + offsetof(clock::SetRecord, ok)})
        if (state[at] > 1) return false;
    int kind;
    std::memcpy(&kind, state + offsetof(metrics::Snapshot, feed) + offsetof(refclock::FeedState, kind), sizeof kind);
    if (kind < static_cast<int>(refclock::FeedState::Kind::Off) || kind > static_cast<int>(refclock::FeedState::Kind::Refused))
        return false;
    const unsigned char* reason = state + offsetof(metrics::Snapshot, feed) + offsetof(refclock::FeedState, reason);
    const unsigned char* device = state + offsetof(metrics::Snapshot, device);
    if (std::memchr(reason, 0, sizeof(refclock::FeedState::reason)) == nullptr ||
        std::memchr(device, 0, metrics::Snapshot::kDeviceLength) == nullptr)
        return false;
    using Screen = labels::ScreenRecord;
    const unsigned char* screen = record + offsetof(metrics::Status, screen);
    std::uint32_t count;
    std::memcpy(&count, screen + offsetof(Screen, count), sizeof count);
    if (count > Screen::kMaxLabels) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length;
        std::memcpy(&length, screen + offsetof(Screen, labels) + i * sizeof(Screen::Label) + offsetof(Screen::Label, length),
                    sizeof length);
        if (length > Screen::kTextLength) return false;
    }
    return true;
}

}  // namespace skv::shell::wire
