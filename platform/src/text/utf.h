// UTF-16 inside the platform, UTF-8 at its edges. Ill-formed input (lone surrogates, bad UTF-8
// sequences) becomes U+FFFD, one for each maximal ill-formed part.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skv::text {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Allocation-free pieces for the paths that convert into their own buffers.
constexpr char32_t kReplacement = 0xFFFD;
// The code point at `i`, advancing `i` past it.
char32_t NextCodePoint(std::u16string_view text, std::size_t& i);
char32_t NextCodePoint(std::string_view utf8, std::size_t& i);
// Writes 1 to 4 bytes; returns their number.
std::size_t EncodeUtf8(char32_t cp, char* out);
// Writes 1 or 2 units; returns their number.
std::size_t EncodeUtf16(char32_t cp, char16_t* out);

}  // namespace skv::text
