// Wide text: formatting with the platform's meaning of the conversions, comparison, length.
#pragma once

#include "platform/types.h"

#include <type_traits>

// %s takes a WCHAR string, %hs a narrow one; %hd shows the argument as a signed 16-bit value.
// Never writes more than count characters, terminator included; always terminates (count > 0).
// Returns the number of characters written without the terminator, or -1 when cut short.
int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...);

namespace skv::text {
// wsprintfW's core: stops at limit characters (terminator included), always terminates.
int FormatBounded(WCHAR* buffer, std::size_t limit, const WCHAR* format, ...);
}  // namespace skv::text

// wsprintfW writes at most 1024 characters, and no more than the destination array holds when
// the compiler can see the array.
constexpr std::size_t kWsprintfLimit = 1024;

template <class Destination, class... Args>
int wsprintfW(Destination&& buffer, const WCHAR* format, Args... args) {
    using D = std::remove_reference_t<Destination>;
    if constexpr (std::is_array_v<D>) {
        constexpr std::size_t n = std::extent_v<D>;
        return skv::text::FormatBounded(buffer, n < kWsprintfLimit ? n : kWsprintfLimit, format, args...);
    } else {
        return skv::text::FormatBounded(buffer, kWsprintfLimit, format, args...);
    }
}

// Ordinal comparison: <0, 0, >0.
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrlenW(LPCWSTR text);
LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int count);
