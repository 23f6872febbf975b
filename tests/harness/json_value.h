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

// Shifts bind tighter than `|` and `&` here, so each byte takes its own slice of `cp`: the lead
// byte marks the length and every following byte carries six bits under 0x80. For example 0x20AC
// takes the three-byte branch and gives E2 82 AC.
inline void AppendUtf8(std::string& out, std::uint32_t cp) {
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

// The string that starts at `at` (its opening quote), unescaped into `out` as UTF-8; `at` ends
// past its closing quote. False when there is none there, or it is cut or badly escaped.
inline bool ReadString(std::string_view text, std::size_t& at, std::string& out) {
    // Reads four hex digits at `at` into `v`, so "00e9" gives 0xE9. `at` moves on only when all
    // four are good.
    const auto hex4 = [&](std::uint32_t& v) {
        if (at + 4 > text.size()) return false;
        v = 0;
        for (const char c : text.substr(at, 4)) {
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v << 4 | static_cast<std::uint32_t>(d);
        }
        at += 4;
        return true;
    };
    if (at >= text.size() || text[at] != '"') return false;
    ++at;
    // Stops at a bare quote only: an escaped one is consumed in the body together with its
    // backslash.
    while (at < text.size() && text[at] != '"') {
        const char c = text[at++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at >= text.size()) return false;
        switch (const char e = text[at++]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            std::uint32_t cp = 0, low = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xD800 && cp < 0xDC00 && text.substr(at, 2) == "\\u") {
                at += 2;
                if (!hex4(low)) return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(out, cp);
            break;
        }
        // Covers the quote, the backslash and the slash, which stand for themselves after a
        // backslash.
        default: out += e;
        }
    }
    if (at >= text.size()) return false;
    ++at;
    return true;
}

// Holds storage for every kind at once, and `kind_` tells which is in use. Asking for another kind
// gives false, zero or something empty, so a chain of lookups through absent members ends in null
// instead of failing.
class Value {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool Bool() const { return kind_ == Kind::Bool && bool_; }
    double Number() const { return kind_ == Kind::Number ? number_ : 0.0; }
    const std::string& String() const { return string_; }
    const std::vector<Value>& Items() const { return items_; }
    // A string, a number or null has no items and so counts 0.
    std::size_t Size() const { return kind_ == Kind::Object ? members_.size() : items_.size(); }
    bool Has(const std::string& key) const { return members_.count(key) != 0; }
    const std::map<std::string, Value>& Members() const { return members_; }

    // A member or an item, or null when there is none.
    const Value& operator[](const std::string& key) const {
        // `find` keeps the lookup const; the map's own `[]` would insert the absent key.
        auto it = members_.find(key);
        return it == members_.end() ? None() : it->second;
    }
    const Value& operator[](std::size_t i) const { return i < items_.size() ? items_[i] : None(); }

    // The whole text must be one value: in "[1] x" the reader stops at 4 of 5 characters and the
    // result is null. A valid "null" looks the same to the caller as a malformed text.
    static Value Parse(std::string_view text) {
        Reader r{text};
        Value v = r.Any();
        r.Space();
        return r.ok && r.at == text.size() ? v : Value{};
    }

private:
    // One shared null that outlives every caller, so the lookups can return a reference even when
    // nothing is found.
    static const Value& None() {
        static const Value none;
        return none;
    }

    // A recursive descent over `text` with `at` as its cursor. Once `ok` is false it stays so, and
    // Parse then drops whatever was built.
    struct Reader {
        std::string_view text;
        std::size_t at = 0;
        bool ok = true;
        int depth = 0;

        void Space() {
            while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
        }
        // Skips spaces even when `c` does not follow, but consumes `c` only on a match.
        bool Take(char c) {
            Space();
            if (at < text.size() && text[at] == c) {
                ++at;
                return true;
            }
            return false;
        }
        // Does not look at what follows the word: "truex" leaves the x, which the caller then
        // rejects.
        bool Word(std::string_view w) {
            if (text.substr(at, w.size()) != w) return false;
            at += w.size();
            return true;
        }
        Value Fail() {
            ok = false;
            return {};
        }
        bool Text(std::string& out) {
            Space();
            return ReadString(text, at, out);
        }
        Value Any() {
            Value v;
            Space();
            // The depth limit keeps deeply nested input from exhausting the call stack. Failing
            // returns leave `depth` raised, which is harmless as the parse is already lost.
            if (at >= text.size() || ++depth > 200) return Fail();
            const char c = text[at];
            if (c == '{') {
                ++at;
                v.kind_ = Kind::Object;
                // The empty object is settled first because the loop demands a key each time
                // round, which also makes a trailing comma fail.
                if (!Take('}')) {
                    do {
                        std::string key;
                        if (!Text(key) || !Take(':')) return Fail();
                        // When a key is repeated, the last value wins.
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
                // `strtod` needs a terminated string, which a view does not promise, hence the
                // copy. Its end pointer tells how far to advance, and no progress means no value
                // starts here.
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
