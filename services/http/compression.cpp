#include "http/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace skv::metrics {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool SameWord(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
    });
}

// The text up to `separator` (all of it when there is none); `rest` keeps what follows.
std::string_view Cut(std::string_view& rest, char separator) {
    const std::size_t at = rest.find(separator);
    std::string_view piece = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return piece;
}

// A quality value in thousandths ("0", "0.5", "1.000"); -1 when it is none.
int Quality(std::string_view v) {
    if (v.empty() || (v[0] != '0' && v[0] != '1')) return -1;
    const int whole = v[0] - '0';
    if (v.size() == 1) return whole * 1000;
    if (v[1] != '.' || v.size() > 5) return -1;
    int thousandths = 0, digits = 0;
    for (char c : v.substr(2)) {
        if (c < '0' || c > '9') return -1;
        thousandths = thousandths * 10 + (c - '0');
        ++digits;
    }
    for (; digits < 3; ++digits) thousandths *= 10;
    if (whole == 1 && thousandths != 0) return -1;
    return whole * 1000 + thousandths;
}

}  // namespace

Encoding ChooseEncoding(const char* accept) {
    if (!accept) return Encoding::Identity;
    // -1: not named. An element whose quality is malformed counts as not sent.
    int gzip = -1, deflate = -1, identity = -1, any = -1;
    for (std::string_view rest(accept); !rest.empty();) {
        std::string_view element = Cut(rest, ',');
        const std::string_view coding = Trim(Cut(element, ';'));
        int q = 1000;
        while (!element.empty()) {
            const std::string_view parameter = Trim(Cut(element, ';'));
            if (parameter.size() >= 2 && SameWord(parameter.substr(0, 2), "q=")) q = Quality(Trim(parameter.substr(2)));
        }
        if (q < 0) continue;
        if (SameWord(coding, "gzip") || SameWord(coding, "x-gzip"))
            gzip = std::max(gzip, q);
        else if (SameWord(coding, "deflate"))
            deflate = std::max(deflate, q);
        else if (SameWord(coding, "identity"))
            identity = std::max(identity, q);
        else if (coding == "*")
            any = std::max(any, q);
    }
    if (gzip < 0) gzip = any;
    if (deflate < 0) deflate = any;
    const int best = std::max(gzip, deflate);
    if (best <= 0 || identity > best) return Encoding::Identity;
    return gzip == best ? Encoding::Gzip : Encoding::Deflate;
}

const char* EncodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Gzip:
        return "gzip";
    case Encoding::Deflate:
        return "deflate";
    case Encoding::Identity:
        break;
    }
    return nullptr;
}

bool Compress(Encoding encoding, Effort effort, std::string_view body, std::string& out) {
    if (encoding == Encoding::Identity || body.size() > std::numeric_limits<uInt>::max()) return false;
    z_stream z{};
    // zlib's tables sized to the body: a scrape's few kilobytes would otherwise take a quarter
    // of a megabyte to set up, several times the work of compressing them.
    int window = 9;
    while (window < 15 && (std::size_t{1} << window) < body.size()) ++window;
    const int memory = std::clamp(window - 7, 1, 8);
    // HTTP's deflate is zlib's own format; 16 more window bits ask zlib for gzip's.
    const int windowBits = encoding == Encoding::Gzip ? window + 16 : window;
    const int level = effort == Effort::Fastest ? Z_BEST_SPEED : Z_BEST_COMPRESSION;
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, memory, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Room for the worst case, of which only what is written is ever touched: the answer then
    // keeps only its own size while it is sent.
    const uLong bound = deflateBound(&z, static_cast<uLong>(body.size()));
    const auto room = std::make_unique_for_overwrite<Bytef[]>(bound);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));  // read only
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = room.get();
    z.avail_out = static_cast<uInt>(bound);
    const int result = deflate(&z, Z_FINISH);
    out.assign(reinterpret_cast<const char*>(room.get()), z.total_out);
    deflateEnd(&z);
    return result == Z_STREAM_END;
}

}  // namespace skv::metrics
