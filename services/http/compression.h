// Answers compressed for the clients that accept it (zlib): gzip, else deflate, as the
// request's Accept-Encoding allows with its quality values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skv::metrics {

enum class Encoding { Identity, Gzip, Deflate };

// What to answer a request with whose Accept-Encoding is `accept` (null: none sent). A coding
// with q=0 is refused, `*` stands for any not named, and identity wins only where asked for
// more than both.
Encoding ChooseEncoding(const char* accept);

// The Content-Encoding name; null for identity.
const char* EncodingName(Encoding encoding);

// Below this a body gains too little to pay for its header and the work.
inline constexpr std::size_t kSmallestCompressed = 1024;

// How hard zlib works: an answer made for each request at its fastest, one the browser keeps
// for an hour as small as it goes.
enum class Effort { Fastest, Smallest };

// `body` in `encoding` into `out`; false when it cannot be (identity, or zlib failed). zlib's
// tables are sized to the body: a scrape's few kilobytes set up no quarter of a megabyte.
bool Compress(Encoding encoding, Effort effort, std::string_view body, std::string& out);

}  // namespace skv::metrics
