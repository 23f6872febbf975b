#include "core/shown_labels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace skv::labels {
namespace {

std::atomic<Reader>& TheReader() {
    static std::atomic<Reader> reader{nullptr};
    return reader;
}

}  // namespace

void SetReader(Reader reader) { TheReader().store(reader, std::memory_order_release); }

void Read(std::vector<ShownLabel>& out) {
    if (Reader reader = TheReader().load(std::memory_order_acquire))
        reader(out);
    else
        out.clear();
}

void ReadRecord(ScreenRecord& out) {
    std::memset(&out, 0, sizeof out);
    std::vector<ShownLabel> shown;
    Read(shown);
    for (const ShownLabel& l : shown) {
        if (out.count == ScreenRecord::kMaxLabels) break;
        ScreenRecord::Label& r = out.labels[out.count++];
        r.id = l.id;
        r.rect = l.rect;
        r.style = l.style;
        std::size_t n = std::min(l.text.size(), ScreenRecord::kTextLength);
        // Never half a surrogate pair.
        if (n < l.text.size() && n > 0 && l.text[n - 1] >= 0xD800 && l.text[n - 1] < 0xDC00) --n;
        std::memcpy(r.text, l.text.data(), n * sizeof(char16_t));
        r.length = static_cast<std::uint32_t>(n);
    }
}

}  // namespace skv::labels
