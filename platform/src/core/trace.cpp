/*
 * Builds JSON lines and writes them to one process-wide sink. An Event collects its line in its
 * own buffer without a lock; Emit closes the object and hands the finished line over under the
 * sink's mutex, so lines from different threads do not mix. The sink opens the file named in the
 * settings on first use, and Open can point it elsewhere later.
 */
#include "core/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/line_file.h"
#include "core/log.h"
#include "core/own_file.h"
#include "core/settings.h"
#include "text/utf.h"

namespace skv::trace {
namespace {

// Methods ending in Locked expect `mutex` to be held. `on` is written under it too, but Enabled()
// reads it without the lock, which is why it is atomic. `ownsFd` stays false for standard error,
// which must not be closed when the trace moves on.
struct Sink {
    std::mutex mutex;
    int fd = -1;
    bool ownsFd = false;
    std::atomic<bool> on{false};
    std::string path;
    LineFile file{"", ""};

    void WriteLineLocked(const char* data, std::size_t size) { file.Write(std::string_view(data, size)); }

    void CloseLocked() {
        if (ownsFd && fd >= 0) ::close(fd);
        fd = -1;
        ownsFd = false;
        file.Attach(-1, false);
        on.store(false, std::memory_order_release);
    }
    // Empty when the trace goes to `name` from now on; otherwise why it cannot, and it is off.
    std::string OpenLocked(const std::string& name) {
        // Closing first means that a failed open leaves the trace off instead of going on in the
        // old file.
        CloseLocked();
        path = name;
        file = LineFile("the trace file " + log::Shown(path), "its lines are lost until it can be written again");
        if (path.empty()) return {};
        if (path == "-") {
            fd = STDERR_FILENO;
        } else {
            // A link planted in a shared directory, or another user's file there, must not make
            // a monitor run by root append into something it was never meant to touch; and a
            // FIFO there would hold the start up for good, before any signal is heard.
            std::string why;
            UniqueFd opened = OpenOwnFile(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND, why);
            if (!opened) return why;
            fd = opened.Release();
            ownsFd = true;
        }
        file.Attach(fd, false);
        on.store(true, std::memory_order_release);
        return {};
    }
};

Sink& TheSink() {
    // Its destructor does nothing, so threads that trace while the process ends are safe.
    static Sink sink;
    static std::once_flag opened;
    // Open() comes through here too, so the file from the settings is opened first even when the
    // first call names another.
    std::call_once(opened, [] {
        const std::string& path = settings::Get().tracePath;
        std::lock_guard lock(sink.mutex);
        std::string why = sink.OpenLocked(path);
        if (!why.empty())
            log::Line(log::Priority::Warning,
                      "skelvorin: cannot open the trace file " + log::Shown(path) + ": " + why + "; running without a trace");
    });
    return sink;
}

}  // namespace

bool Enabled() { return TheSink().on.load(std::memory_order_acquire); }

bool Open(const std::string& path) {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    return sink.OpenLocked(path).empty();
}

// Leaves the object open, as {"ev":"name", for later calls to extend and Emit to close. `on_` is
// sampled here: an Event made while the trace is off stays silent even if Open turns it on before
// Emit.
Event::Event(const char* ev) : on_(Enabled()) {
    if (!on_) return;
    Put("{\"ev\":");
    Str(nullptr, std::string_view(ev));
}

void Event::Put(char c) { Put(std::string_view(&c, 1)); }

// With 760 bytes in the 768-byte buffer, 10 more do not fit: the 760 are copied to overflow_ and
// the 10 follow. From then on everything goes there, since a short piece put inline would be left
// out of the line.
void Event::Put(std::string_view text) {
    if (overflow_.empty() && length_ + text.size() <= sizeof inline_) {
        std::memcpy(inline_ + length_, text.data(), text.size());
        length_ += text.size();
        return;
    }
    if (overflow_.empty()) overflow_.assign(inline_, length_);
    overflow_.append(text);
}

void Event::Key(const char* key) {
    // The comma can come first every time because the constructor has already written "ev".
    Put(',');
    Str(nullptr, std::string_view(key));
    Put(':');
}

namespace {
// Appends one code point as JSON string content.
template <class Sink>
void EscapeInto(Sink&& put, char32_t cp) {
    char bytes[8];
    if (cp == '"' || cp == '\\') {
        bytes[0] = '\\';
        bytes[1] = static_cast<char>(cp);
        put(std::string_view(bytes, 2));
    } else if (cp < 0x20) {
        static const char hex[] = "0123456789abcdef";
        std::memcpy(bytes, "\\u00", 4);
        bytes[4] = hex[cp >> 4];
        bytes[5] = hex[cp & 15];
        put(std::string_view(bytes, 6));
    } else {
        put(std::string_view(bytes, text::EncodeUtf8(cp, bytes)));
    }
}
}  // namespace

Event& Event::Str(const char* key, std::u16string_view value) {
    if (!on_) return *this;
    if (key) Key(key);
    Put('"');
    auto put = [this](std::string_view s) { Put(s); };
    for (std::size_t i = 0; i < value.size();) EscapeInto(put, text::NextCodePoint(value, i));
    Put('"');
    return *this;
}

Event& Event::Str(const char* key, std::string_view utf8) {
    if (!on_) return *this;
    if (key) Key(key);
    Put('"');
    auto put = [this](std::string_view s) { Put(s); };
    for (std::size_t i = 0; i < utf8.size();) EscapeInto(put, text::NextCodePoint(utf8, i));
    Put('"');
    return *this;
}

Event& Event::Num(const char* key, long long value) {
    if (!on_) return *this;
    Key(key);
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    // Negating in unsigned arithmetic also works for the lowest long long, whose magnitude no long
    // long can hold.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) *--p = '-';
    Put(std::string_view(p, static_cast<std::size_t>(end - p)));
    return *this;
}

Event& Event::Bool(const char* key, bool value) {
    if (!on_) return *this;
    Key(key);
    Put(value ? std::string_view("true") : std::string_view("false"));
    return *this;
}

void Event::Emit() {
    if (!on_) return;
    on_ = false;  // a second Emit writes nothing
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    // Open may have turned the trace off since the constructor looked. Relaxed is enough, as `on`
    // changes only under the mutex held here.
    if (!sink.on.load(std::memory_order_relaxed)) return;
    // Room for the closing brace and the line feed: 766 bytes still fit inline, 767 go through
    // overflow_.
    if (overflow_.empty() && length_ + 2 <= sizeof inline_) {
        inline_[length_++] = '}';
        inline_[length_++] = '\n';
        sink.WriteLineLocked(inline_, length_);
    } else {
        if (overflow_.empty()) overflow_.assign(inline_, length_);
        overflow_ += "}\n";
        sink.WriteLineLocked(overflow_.data(), overflow_.size());
    }
}

}  // namespace skv::trace
