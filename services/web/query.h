// What a request for the history or its statistics asks for, read strictly from its query: a
// number is whole decimal digits and nothing else, so that "12abc" is refused, not taken as 12.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace skv::metrics {

// The seconds asked for: numbered `from` or later (the history's sample numbers are its
// seconds), between `fromTime` and `toTime` inclusive (Unix seconds), and with `locked` only
// those the receiver was locked (web/stability.h, Locked).
struct Span {
    std::uint64_t from = 0;
    std::uint64_t fromTime = 0, toTime = UINT64_MAX;
    bool locked = false;

    std::uint64_t First() const { return from > fromTime ? from : fromTime; }
    bool operator==(const Span&) const = default;
};

// A query value that must be a number: digits only, at most what 64 bits hold.
std::optional<std::uint64_t> ParseNumber(std::string_view text);

// `argument` gives a parameter's value, or null when the query has none. The span asked for,
// or nothing with `problem` saying which parameter is malformed (the request's 400).
using QueryArgument = std::function<const char*(const char* key)>;
std::optional<Span> ParseSpan(const QueryArgument& argument, std::string& problem);

// The screen's `from` (a frame number): none when absent; false with `problem` when malformed.
bool ParseFrame(const QueryArgument& argument, std::optional<std::uint64_t>& frame, std::string& problem);

// What a page holds of the screen: `from` (the frame it shows), `labels` (the labels' serial)
// and `run` (the monitor's run they came from), each none when absent; false with `problem`
// when one is malformed.
struct ScreenQuery {
    std::optional<std::uint64_t> from, labels, run;
};
bool ParseScreenQuery(const QueryArgument& argument, ScreenQuery& out, std::string& problem);

}  // namespace skv::metrics
