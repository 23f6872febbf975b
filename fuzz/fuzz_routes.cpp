// The endpoint's routes and queries, as the transport hands them on, over a history of a few
// minutes with a gap and a loss of contact. The input:
//
//   byte 0      the route: one of the route table's paths (so that a new route joins by
//               itself), or past the table's end, the path written in the request line
//   then        the request line's target (PATH?QUERY, or ?QUERY alone after a table's route),
//               a line feed, the Accept-Encoding value, a line feed, the method (GET when none)
//
// Checked: a path of the table is answered (not as an unknown path) for GET and HEAD and refused
// with 405 for other methods, any other path 404; every answer has a type; each JSON answer is one whole JSON
// value whose arrays of numbers are of one length; the exposition is lines of series; an
// answer compressed as the request asked inflates to the same body.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "core/hooks.h"
#include "inflate.h"
#include "web/routes.h"
#include "platform/extensions.h"
#include "platform_testing.h"

namespace {

// What libmicrohttpd would hand over: the first value of each name, percent-decoded; a name
// without '=' has a null value.
class FuzzQuery final : public skv::metrics::Query {
public:
    explicit FuzzQuery(std::string_view query) {
        while (!query.empty()) {
            const std::size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
            const std::size_t eq = pair.find('=');
            const std::string key = Decoded(pair.substr(0, eq));
            if (arguments_.count(key)) continue;
            if (eq == std::string_view::npos)
                arguments_.emplace(key, std::nullopt);
            else
                arguments_.emplace(key, Decoded(pair.substr(eq + 1)));
        }
    }
    const char* Argument(const char* key) const override {
        auto it = arguments_.find(key);
        return it == arguments_.end() || !it->second ? nullptr : it->second->c_str();
    }

private:
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // libmicrohttpd ends a value at a decoded NUL as C strings do.
    static std::string Decoded(std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
                out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out.substr(0, out.find('\0'));
    }
    std::map<std::string, std::optional<std::string>> arguments_;
};

// A JSON value, whole: objects, arrays, strings with their escapes, numbers, true, false, null.
// Each array of plain numbers (or nulls) notes its length in `lengths`.
class Json {
public:
    explicit Json(std::string_view text) : s_(text) {}
    bool Whole(std::vector<std::size_t>& lengths) {
        lengths_ = &lengths;
        Space();
        if (!Value(0)) return false;
        Space();
        return at_ == s_.size();
    }

private:
    void Space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
    }
    bool Take(char c) {
        if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
        return false;
    }
    bool Word(std::string_view w) {
        if (s_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }
    bool String() {
        if (!Take('"')) return false;
        while (at_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (at_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_++]))) return false;
            } else if (!std::strchr("\"\\/bfnrt", e)) {
                return false;
            }
        }
        return false;
    }
    bool Number() {
        const std::size_t start = at_;
        Take('-');
        if (Take('0')) {
        } else if (at_ < s_.size() && s_[at_] >= '1' && s_[at_] <= '9') {
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        } else {
            return false;
        }
        if (Take('.')) {
            if (at_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[at_]))) return false;
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        }
        if (Take('e') || Take('E')) {
            if (!Take('+')) Take('-');
            if (at_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[at_]))) return false;
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        }
        return at_ > start;
    }
    bool Value(int depth) {
        if (depth > 32 || at_ >= s_.size()) return false;
        switch (s_[at_]) {
        case '{': {
            ++at_;
            Space();
            if (Take('}')) return true;
            do {
                Space();
                if (!String()) return false;
                Space();
                if (!Take(':')) return false;
                Space();
                if (!Value(depth + 1)) return false;
                Space();
            } while (Take(','));
            return Take('}');
        }
        case '[': {
            ++at_;
            Space();
            if (Take(']')) return lengths_->push_back(0), true;
            std::size_t n = 0;
            bool plain = true;
            do {
                Space();
                const char first = at_ < s_.size() ? s_[at_] : 0;
                plain = plain && (first == '-' || first == 'n' || std::isdigit(static_cast<unsigned char>(first)));
                if (!Value(depth + 1)) return false;
                ++n;
                Space();
            } while (Take(','));
            if (plain) lengths_->push_back(n);
            return Take(']');
        }
        case '"':
            return String();
        case 't':
            return Word("true");
        case 'f':
            return Word("false");
        case 'n':
            return Word("null");
        default:
            return Number();
        }
    }
    std::string_view s_;
    std::size_t at_ = 0;
    std::vector<std::size_t>* lengths_ = nullptr;
};

// Lines of "# HELP", "# TYPE" or NAME{LABELS} VALUE, each ended.
bool Exposition(std::string_view text) {
    if (text.empty() || text.back() != '\n') return false;
    while (!text.empty()) {
        const std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(line.size() + 1);
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
        const std::size_t space = line.rfind(' ');
        if (line.empty() || space == std::string_view::npos || space + 1 == line.size()) return false;
        const char c = line[0];
        if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':')) return false;
    }
    return true;
}

// A few minutes of a receiver, once: a gap of ten seconds, a loss of contact, modes that change.
void FillHistory() {
    skv::metrics::OpenPage();
    // Its one file, read whole and packed small, would cost more than everything else.
    skv::hooks::HideChartLibrary(true);
    // As the monitor's window does first: the modes' names and meanings.
    PublishDisciplineModes();
    const long long start = 1'800'000'000;  // 2027-01-15T08:00:00Z
    for (int i = 0; i < 400; ++i) {
        if (i >= 150 && i < 160) continue;
        if (i == 300) {
            RECEIVERSTATE silent{};
            silent.uKind = RS_NO_CONTACT;
            PublishReceiverState(&silent);
        }
        const long long t = start + i;
        RECEIVERSTATE primary{};
        primary.uKind = RS_PRIMARY;
        primary.wYear = 2027, primary.bMonth = 1, primary.bDay = 15;
        primary.bHours = static_cast<BYTE>(t % 86400 / 3600), primary.bMinutes = static_cast<BYTE>(t % 3600 / 60);
        primary.bSeconds = static_cast<BYTE>(t % 60);
        primary.fUtc = TRUE;
        primary.llUtcSecond = 1'799'971'200 + t % 86400;  // the same second of 2027-01-15
        PublishReceiverState(&primary);
        RECEIVERSTATE supplemental{};
        supplemental.uKind = RS_SUPPLEMENTAL;
        supplemental.iDisciplineMode = i / 100;
        supplemental.iGpsStatus = i % 3;
        supplemental.flPpsOffsetNs = static_cast<float>(i % 17) - 8.5f;
        supplemental.flFrequencyOffsetPpb = 0.001f * static_cast<float>(i % 5);
        supplemental.flDacVolts = 2.0f + 0.0001f * static_cast<float>(i);
        supplemental.flTemperatureC = 41.0f;
        PublishReceiverState(&supplemental);
    }
}

std::string_view Line(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool filled = (FillHistory(), true);
    (void)filled;
    if (size == 0) return 0;
    const auto paths = skv::metrics::RoutePaths();
    const std::size_t chosen = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view target = Line(rest);
    const std::string accept(Line(rest));
    const std::string method(rest.empty() ? std::string_view("GET") : rest);

    const std::size_t question = target.find('?');
    const std::string path = chosen < paths.size() ? std::string(paths[chosen]) : std::string(target.substr(0, question));
    const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    const skv::metrics::Reply reply = skv::metrics::Route(path, method, FuzzQuery(query));

    bool served = false;
    for (std::string_view p : paths) served = served || p == path;
    const bool allowed = method == "GET" || method == "HEAD";
    if (!served && reply.status != 404) std::abort();
    if (served && !allowed && reply.status != 405) std::abort();
    if (served && allowed && (reply.status == 405 || reply.Body() == "Not found\n")) std::abort();
    if (reply.status < 200 || reply.status > 599 || !reply.type || !*reply.type) std::abort();

    const std::string_view body = reply.Body();
    if (reply.status == 200 && std::strcmp(reply.type, "application/json") == 0) {
        std::vector<std::size_t> lengths;
        if (!Json(body).Whole(lengths)) std::abort();
        // The history's arrays, one entry a sample, are of one length.
        if (path == "/history.json")
            for (std::size_t n : lengths)
                if (n != lengths.front()) std::abort();
    }
    if (reply.status == 200 && path == "/metrics" && !Exposition(body)) std::abort();

    std::string compressed;
    const skv::metrics::Encoding encoding = skv::metrics::Encode(reply, accept.c_str(), compressed);
    if (encoding != skv::metrics::Encoding::Identity && test_zlib::Inflate(compressed) != body) std::abort();
    skv::testing::ForgetRecords();
    return 0;
}
