// Reads the endpoint's JSON answers in tests: the top-level arrays of numbers, booleans and
// nulls by key, each entry as its text ("null", "true", "1.25"). Enough for flat answers.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace json {

using Arrays = std::map<std::string, std::vector<std::string>>;

inline Arrays ReadArrays(const std::string& text) {
    Arrays out;
    for (std::size_t at = 0; (at = text.find("\":[", at)) != std::string::npos;) {
        const std::size_t open = text.rfind('"', at - 1);
        std::vector<std::string>& entries = out[text.substr(open + 1, at - open - 1)];
        std::size_t end = text.find(']', at);
        std::string inside = text.substr(at + 3, end - at - 3);
        for (std::size_t from = 0; !inside.empty() && from <= inside.size();) {
            std::size_t comma = inside.find(',', from);
            if (comma == std::string::npos) comma = inside.size();
            entries.push_back(inside.substr(from, comma - from));
            from = comma + 1;
        }
        at = end;
    }
    return out;
}

// A top-level number by key ("next":12), or NaN.
inline double ReadNumber(const std::string& text, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    std::size_t at = text.find(marker);
    return at == std::string::npos ? std::strtod("nan", nullptr) : std::strtod(text.c_str() + at + marker.size(), nullptr);
}

}  // namespace json
