/*
 * Appends JSON text to a string that the caller owns: strings quoted and escaped, numbers in
 * decimal, objects member by member. The methods that write a member go through Key, which places
 * the comma and colon, so a nested value can be appended to the same string right after Key.
 */
#include "metrics/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace skv::metrics {
namespace {

template <class Number>
void AppendFinite(std::string& out, Number value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so
    // to_chars has room for any value and its error code is not looked at.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    for (char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters below.
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            (out += '\\') += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendJsonNumber(std::string& out, double value) { AppendFinite(out, value); }
void AppendJsonFloat(std::string& out, float value) { AppendFinite(out, value); }

JsonObject& JsonObject::Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    AppendJsonString(out_, key);
    out_ += ':';
    return *this;
}

JsonObject& JsonObject::Number(const char* key, double value) {
    Key(key);
    AppendJsonNumber(out_, value);
    return *this;
}

JsonObject& JsonObject::Text(const char* key, std::string_view value) {
    Key(key);
    AppendJsonString(out_, value);
    return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Null(const char* key) {
    Key(key);
    out_ += "null";
    return *this;
}

}  // namespace skv::metrics
