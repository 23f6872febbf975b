// The whole settings parser, over an environment made of the input: one NAME=VALUE a line.
// Whatever the values, it must not crash, must keep its results in range, and each problem
// must stay one harmless line.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "platform_testing.h"

// Splits the input into a name-to-value map, runs Parse over a lookup into that map, then aborts
// on any result outside its limits, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string, std::less<>> variables;
    while (!input.empty()) {
        std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        // A last line without a newline takes all that is left; npos + 1 would wrap to 0, remove
        // nothing and loop forever.
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // Only the first '=' splits, so "A=B=C" gives A the value "B=C"; a repeated name keeps its
        // last value.
        variables[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    // The flag reuses the first input byte: a leading 'A' (0x41) sets it, 'B' (0x42) does not.
    skv::settings::Environment environment{
        [&](const char* name) -> const char* {
            auto it = variables.find(std::string_view(name));
            // The pointer stays valid because the map no longer changes.
            return it == variables.end() ? nullptr : it->second.c_str();
        },
        size > 0 && (data[0] & 1)};
    std::vector<std::string> problems;
    skv::settings::Settings s = skv::settings::Parse(environment, problems);

    if (s.scale < 1 || s.scale > skv::settings::kMaxScale) std::abort();
    if (s.clockOffsetSeconds > 1'000'000'000'000LL || s.clockOffsetSeconds < -1'000'000'000'000LL) std::abort();
    if (s.logDays < 1 || s.logDays > skv::settings::kMaxLogDays) std::abort();
    if (s.recordBytes < 1 || s.recordBytes > skv::settings::kMaxRecordBytes) std::abort();
    // Without the cast, UTF-8 bytes would be negative where char is signed and count as control
    // characters.
    for (const std::string& line : problems)
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    for (const std::string& port : s.ports)
        if (port.empty()) std::abort();
    skv::testing::ForgetRecords();
    return 0;
}
