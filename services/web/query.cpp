#include "web/query.h"

#include <charconv>

namespace skv::metrics {
namespace {

// A parameter present but malformed gives the line a 400 carries.
bool Number(const QueryArgument& argument, const char* key, std::optional<std::uint64_t>& value, std::string& problem) {
    const char* text = argument(key);
    value.reset();
    if (!text) return true;
    value = ParseNumber(text);
    if (!value) problem = std::string(key) + " is not a whole number of seconds\n";
    return value.has_value();
}

}  // namespace

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;  // no sign, no space
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Span> ParseSpan(const QueryArgument& argument, std::string& problem) {
    Span span;
    std::optional<std::uint64_t> from, fromTime, toTime;
    if (!Number(argument, "from", from, problem) || !Number(argument, "from_time", fromTime, problem) ||
        !Number(argument, "to_time", toTime, problem))
        return std::nullopt;
    span.from = from.value_or(0);
    span.fromTime = fromTime.value_or(0);
    span.toTime = toTime.value_or(UINT64_MAX);
    if (span.fromTime > span.toTime) {
        problem = "from_time is after to_time\n";
        return std::nullopt;
    }
    if (const char* locked = argument("locked")) {
        const std::string_view v = locked;
        if (v != "0" && v != "1") {
            problem = "locked is 0 or 1\n";
            return std::nullopt;
        }
        span.locked = v == "1";
    }
    return span;
}

bool ParseFrame(const QueryArgument& argument, std::optional<std::uint64_t>& frame, std::string& problem) {
    if (!Number(argument, "from", frame, problem)) {
        problem = "from is not a frame number\n";
        return false;
    }
    return true;
}

bool ParseScreenQuery(const QueryArgument& argument, ScreenQuery& out, std::string& problem) {
    if (!ParseFrame(argument, out.from, problem)) return false;
    for (const auto& [key, value] : {std::pair{"labels", &out.labels}, std::pair{"run", &out.run}})
        if (!Number(argument, key, *value, problem)) {
            problem = std::string(key) + " is not a whole number\n";
            return false;
        }
    return true;
}

}  // namespace skv::metrics
