// Headless input: the bytes of standard input, in reads of any size, cut into lines and handled
// as keys and shell requests on this thread. Lines are bounded, so nothing grows with the input.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "display/backend.h"
#include "platform_testing.h"
#include "window_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static skv::display::InputLines* lines = new skv::display::InputLines;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte sizes the reads, as a pipe hands them over.
    std::size_t read = size ? 1 + data[0] % 64 : 1;
    while (!input.empty()) {
        std::size_t n = read < input.size() ? read : input.size();
        lines->Feed(input.substr(0, n));
        input.remove_prefix(n);
    }
    lines->Finish();
    skv::testing::DispatchPending();
    // The lines it logged, kept for tests, would otherwise pile up over millions of runs.
    skv::testing::ForgetRecords();
    return 0;
}
