// JSON as the endpoint's answers and --status write it: strings escaped, numbers in their
// shortest form, a non-finite number as null.
#pragma once

#include <string>
#include <string_view>

namespace skv::metrics {

void AppendJsonString(std::string& out, std::string_view utf8);
void AppendJsonNumber(std::string& out, double value);
// A float's shortest decimal, as the screen's digits come from the same value.
void AppendJsonFloat(std::string& out, float value);

class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
    void Close() { out_ += '}'; }
    JsonObject& Key(const char* key);
    JsonObject& Number(const char* key, double value);
    JsonObject& Text(const char* key, std::string_view value);
    JsonObject& Bool(const char* key, bool value);
    JsonObject& Null(const char* key);

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace skv::metrics
