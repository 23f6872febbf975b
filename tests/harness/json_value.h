// A JSON value read whole, for the browser's protocol and the endpoint's nested answers in
// tests: plain C++, no project header. Numbers are doubles; a malformed text reads as null.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace json {

class Value {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool Bool() const { return kind_ == Kind::Bool && bool_; }
    double Number() const { return kind_ == Kind::Number ? number_ : 0.0; }
    const std::string& String() const { return string_; }
    const std::vector<Value>& Items() const { return items_; }
    std::size_t Size() const { return kind_ == Kind::Object ? members_.size() : items_.size(); }
    bool Has(const std::string& key) const { return members_.count(key) != 0; }
    const std::map<std::string, Value>& Members() const { return members_; }

    // A member or an item, or null when there is none.
    const Value& operator[](const std::string& key) const {
        auto it = members_.find(key);
        return it == members_.end() ? None() : it->second;
    }
    const Value& operator[](std::size_t i) const { return i < items_.size() ? items_[i] : None(); }

    static Value Parse(std::string_view text) {
        Reader r{text};
        Value v = r.Any();
        r.Space();
        return r.ok && r.at == text.size() ? v : Value{};
    }

private:
    static const Value& None() {
        static const Value none;
        return none;
    }

    struct Reader {
        std::string_view text;
        std::size_t at = 0;
        bool ok = true;
        int depth = 0;

        void Space() {
            while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
        }
        bool Take(char c) {
            Space();
            if (at < text.size() && text[at] == c) {
                ++at;
                return true;
            }
            return false;
        }
        bool Word(std::string_view w) {
            if (text.substr(at, w.size()) != w) return false;
            at += w.size();
            return true;
        }
        Value Fail() {
            ok = false;
            return {};
        }
        static void Utf8(std::string& out, std::uint32_t cp) {
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | cp >> 6);
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | cp >> 12);
                out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | cp >> 18);
                out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
                out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        std::uint32_t Hex4() {
            if (at + 4 > text.size()) return ok = false, 0;
            const std::string digits(text.substr(at, 4));
            at += 4;
            char* end = nullptr;
            const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
            if (end != digits.c_str() + 4) ok = false;
            return static_cast<std::uint32_t>(v);
        }
        bool Text(std::string& out) {
            if (!Take('"')) return false;
            while (at < text.size() && text[at] != '"') {
                char c = text[at++];
                if (c != '\\') {
                    out += c;
                    continue;
                }
                if (at >= text.size()) return false;
                switch (char e = text[at++]) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    std::uint32_t cp = Hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && Word("\\u")) cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4() - 0xDC00);
                    Utf8(out, cp);
                    break;
                }
                default: out += e;
                }
            }
            return ok && at < text.size() && text[at++] == '"';
        }
        Value Any() {
            Value v;
            Space();
            if (at >= text.size() || ++depth > 200) return Fail();
            const char c = text[at];
            if (c == '{') {
                ++at;
                v.kind_ = Kind::Object;
                if (!Take('}')) {
                    do {
                        std::string key;
                        if (!Text(key) || !Take(':')) return Fail();
                        v.members_[key] = Any();
                    } while (ok && Take(','));
                    if (!Take('}')) return Fail();
                }
            } else if (c == '[') {
                ++at;
                v.kind_ = Kind::Array;
                if (!Take(']')) {
                    do v.items_.push_back(Any());
                    while (ok && Take(','));
                    if (!Take(']')) return Fail();
                }
            } else if (c == '"') {
                v.kind_ = Kind::String;
                if (!Text(v.string_)) return Fail();
            } else if (Word("true")) {
                v.kind_ = Kind::Bool;
                v.bool_ = true;
            } else if (Word("false")) {
                v.kind_ = Kind::Bool;
            } else if (Word("null")) {
            } else {
                const std::string rest(text.substr(at, 40));
                char* end = nullptr;
                v.number_ = std::strtod(rest.c_str(), &end);
                if (end == rest.c_str()) return Fail();
                v.kind_ = Kind::Number;
                at += static_cast<std::size_t>(end - rest.c_str());
            }
            --depth;
            return v;
        }
    };

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<Value> items_;
    std::map<std::string, Value> members_;
};

// A text as a JSON string, quoted.
inline std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace json
