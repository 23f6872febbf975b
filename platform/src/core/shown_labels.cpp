/*
 * Passes requests for the labels on to one registered function and gives the answer two further
 * forms, line numbers for the rectangles and a flat record. The function pointer is the only
 * shared state, so it is atomic and needs no lock; ReadRecord goes through Read, while Rows works
 * on the rectangles alone.
 */
#include "core/shown_labels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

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

std::vector<std::size_t> Rows(std::span<const RECT> rects) {
    std::vector<std::size_t> order(rects.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rects[a].top != rects[b].top ? rects[a].top < rects[b].top : rects[a].left < rects[b].left;
    });
    std::vector<std::size_t> rows(rects.size());
    std::size_t row = 0;
    LONG bottom = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const RECT& r = rects[order[k]];
        if (k > 0 && r.top >= bottom) ++row;
        bottom = k > 0 && r.top < bottom ? std::max(bottom, r.bottom) : r.bottom;
        rows[order[k]] = row;
    }
    return rows;
}

void ReadRecord(ScreenRecord& out) {
    // Clears the unused tail of each text as well, so no stale memory crosses with the record.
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
