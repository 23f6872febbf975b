// The log's day files as the reload reads them: any bytes. Only whole lines are read, and each
// row taken reads back, once written again, to the same row: what the reload puts back is what
// the log will write of it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/history_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the text's end is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<skv::metrics::Sample> rows;
    const std::size_t read = skv::metrics::ReadCsvRows(text, rows);
    if (read > size || (read > 0 && text[read - 1] != '\n') || text.find('\n', read) != std::string::npos) std::abort();
    for (const skv::metrics::Sample& row : rows) {
        char first[skv::metrics::kCsvRowBytes], second[skv::metrics::kCsvRowBytes];
        const std::size_t length = skv::metrics::FormatCsvRow(row, first);
        if (length == 0 || first[length - 1] != '\n') std::abort();
        skv::metrics::Sample again;
        if (!skv::metrics::ParseCsvRow(std::string_view(first, length - 1), again)) std::abort();
        if (again.t != row.t || again.flags != row.flags) std::abort();
        if (skv::metrics::FormatCsvRow(again, second) != length || std::string_view(first, length) != std::string_view(second, length))
            std::abort();
    }
    return 0;
}
