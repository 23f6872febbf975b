#include "core/shown_labels.h"

#include <atomic>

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

}  // namespace skv::labels
