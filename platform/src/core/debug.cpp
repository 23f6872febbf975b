/*
 * Passes each debug text to the trace and the test record, then as UTF-8 to the log. An atomic
 * flag, which a display can set from another thread, holds back only that last step.
 */
#include "core/debug.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

#include "core/hooks.h"
#include "core/log.h"
#include "core/trace.h"
#include "platform/debug.h"
#include "text/utf.h"

namespace skv::debug {
namespace {
std::atomic<bool> g_suppressed{false};
}  // namespace

void SetStderrSuppressed(bool suppressed) { g_suppressed.store(suppressed, std::memory_order_relaxed); }
bool StderrSuppressed() { return g_suppressed.load(std::memory_order_relaxed); }

}  // namespace skv::debug

void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    std::u16string_view view(text);
    skv::trace::Event("debug").Str("text", view).Emit();
    skv::hooks::RecordDebugOutput(text);
    // Tested after the trace and the record, so both still get a suppressed or empty text.
    if (skv::debug::StderrSuppressed() || view.empty()) return;

    // The diagnostic lines fit the stack buffer; only a very long text costs an allocation.
    char local[1024];
    std::string large;
    char* out = local;
    // A UTF-16 unit needs at most 3 bytes, and a surrogate pair 4 for its two units: 341 units fit
    // the 1024 bytes, 342 go to the heap.
    if (view.size() * 3 > sizeof local) {
        large.resize(view.size() * 3);
        out = large.data();
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < view.size();) n += skv::text::EncodeUtf8(skv::text::NextCodePoint(view, i), out + n);
    skv::log::DebugText(std::string_view(out, n));
}
