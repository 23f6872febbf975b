#include "core/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/settings.h"
#include "core/write_all.h"
#include "text/utf.h"

namespace skv::trace {
namespace {

struct Sink {
    std::mutex mutex;
    int fd = -1;
    bool ownsFd = false;
    std::atomic<bool> on{false};
    std::string path;
    bool failing = false;  // told once, until a line is written again
    bool midLine = false;  // a failed write left part of a line in the file

    // One whole line, or its failure told once. After a failure the next line starts on a
    // fresh one, so a half line never runs into the next.
    void WriteLineLocked(const char* data, std::size_t size) {
        if (midLine) {
            if (WriteAll(fd, "\n", 1) != 1) return Failed();
            midLine = false;
        }
        std::size_t written = WriteAll(fd, data, size);
        if (written != size) {
            midLine = written > 0;
            return Failed();
        }
        if (failing) {
            failing = false;
            log::Line(log::Priority::Notice, "skelvorin: the trace file " + log::Shown(path) + " is written again");
        }
    }
    void Failed() {
        if (failing) return;
        failing = true;
        log::Line(log::Priority::Warning, "skelvorin: cannot write the trace file " + log::Shown(path) + ": " +
                                              std::strerror(errno) + "; its lines are lost until it can be written again");
    }

    void CloseLocked() {
        if (ownsFd && fd >= 0) ::close(fd);
        fd = -1;
        ownsFd = false;
        on.store(false, std::memory_order_release);
    }
    // Empty when the trace goes to `name` from now on; otherwise why it cannot, and it is off.
    std::string OpenLocked(const std::string& name) {
        CloseLocked();
        path = name;
        failing = midLine = false;
        if (path.empty()) return {};
        if (path == "-") {
            fd = STDERR_FILENO;
        } else {
            // A link planted in a shared directory, or another user's file there, must not make
            // a monitor run by root append into something it was never meant to touch; and a
            // FIFO there would hold the start up for good, before any signal is heard.
            int opened = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                                0644);
            if (opened < 0) return WhyNotOpened(path, errno);
            struct stat st {};
            std::string refusal = ::fstat(opened, &st) != 0 ? std::strerror(errno) : Untrusted(st);
            // Blocking again: a character device must not lose lines to EAGAIN.
            const int flags = refusal.empty() ? ::fcntl(opened, F_GETFL) : -1;
            if (refusal.empty() && (flags < 0 || ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0))
                refusal = std::strerror(errno);
            if (!refusal.empty()) {
                ::close(opened);
                return refusal;
            }
            fd = opened;
            ownsFd = true;
        }
        on.store(true, std::memory_order_release);
        return {};
    }

    // What the opened file is, judged by its descriptor: empty when it may take the trace.
    static std::string Untrusted(const struct stat& st) {
        if (S_ISREG(st.st_mode)) return st.st_uid == ::geteuid() ? std::string() : "it belongs to another user";
        if (S_ISCHR(st.st_mode)) return {};  // /dev/null, a terminal: only root makes those
        return std::string("it is ") + Kind(st.st_mode) + ", not a regular file";
    }
    static const char* Kind(mode_t mode) {
        if (S_ISFIFO(mode)) return "a FIFO";
        if (S_ISSOCK(mode)) return "a socket";
        if (S_ISDIR(mode)) return "a directory";
        if (S_ISBLK(mode)) return "a block device";
        return "something else";
    }
    // The open's refusal in the operator's words. A FIFO without a reader and a socket refuse
    // a non-blocking open alike, and the kernel's protection of FIFOs in sticky directories says
    // only "permission denied": the path's own type (read for the words only) says more.
    static std::string WhyNotOpened(const std::string& path, int error) {
        if (error == ELOOP) return "it is a symbolic link";
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
            return std::string("it is ") + Kind(st.st_mode) + ", not a regular file";
        return std::strerror(error);
    }
};

Sink& TheSink() {
    // Its destructor does nothing, so threads that trace while the process ends are safe.
    static Sink sink;
    static std::once_flag opened;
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

Event::Event(const char* ev) : on_(Enabled()) {
    if (!on_) return;
    Put("{\"ev\":");
    Str(nullptr, std::string_view(ev));
}

void Event::Put(char c) { Put(std::string_view(&c, 1)); }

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
    if (!sink.on.load(std::memory_order_relaxed)) return;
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
