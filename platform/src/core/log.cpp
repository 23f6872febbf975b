/*
 * Builds whole lines for standard error and decides whether each is written now or held. The
 * formatting variants expand their arguments and end in Line, which records the plain text for
 * tests and then writes, or appends to the held text while standard error is suppressed. WriteHeld
 * later empties that store. DebugText goes its own way and holds nothing.
 */
#include "core/log.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/debug.h"
#include "core/hooks.h"
#include "core/trace.h"
#include "core/write_all.h"

namespace skv::log {
namespace {

struct Held {
    std::mutex mutex;
    std::string lines;
};
Held& TheHeld() {
    static Held held;
    return held;
}

// Decided once, on the first call, so a later change to the variable or to descriptor 2 is not
// noticed.
bool StderrIsJournal() {
    static const bool journal = IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
    return journal;
}

}  // namespace

bool IsJournalStream(const char* journalStream, int fd) {
    if (!journalStream) return false;
    std::uintmax_t device = 0, inode = 0;
    char end = 0;
    // The trailing %c catches leftovers: "8:1234" converts two items and passes, while "8:1234x"
    // converts three and is refused.
    if (std::sscanf(journalStream, "%ju:%ju%c", &device, &inode, &end) != 2) return false;
    struct stat st{};
    if (fstat(fd, &st) != 0) return false;
    // Comparing with the descriptor itself matters because the variable is inherited: standard
    // error may since have been redirected to a file.
    return static_cast<std::uintmax_t>(st.st_dev) == device && static_cast<std::uintmax_t>(st.st_ino) == inode;
}

std::string Formatted(Priority priority, std::string_view text, bool journal) {
    std::string line;
    if (journal) {
        line += '<';
        // Works for single-digit priorities only; Warning (4) gives "<4>".
        line += static_cast<char>('0' + static_cast<int>(priority));
        line += '>';
    }
    line += text;
    line += '\n';
    return line;
}

std::string Shown(std::string_view text) {
    std::string shown(text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

void Line(Priority priority, std::string_view text) {
    std::string line = Formatted(priority, text, StderrIsJournal());
    // Recorded without the prefix and before the suppression check, so tests see the same text on
    // any stream, held or not.
    hooks::RecordLogLine(Formatted(priority, text, false));
    if (debug::StderrSuppressed()) {
        Held& h = TheHeld();
        std::lock_guard lock(h.mutex);
        h.lines += line;
        return;
    }
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

namespace {
// printf into a line, on the stack unless it is long.
template <class Write>
void Format(Write write, const char* format, va_list args) {
    char text[512];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(text, sizeof text, format, args);
    // n leaves out the terminator: 511 characters still fit in the buffer, while 512 take the heap
    // path.
    if (n >= 0 && static_cast<std::size_t>(n) >= sizeof text) {
        std::string large(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(large.data(), large.size(), format, again);
        large.resize(static_cast<std::size_t>(n));
        write(std::string_view(large));
    } else {
        // A formatting error gives an empty text, so the caller still puts out a line.
        write(n < 0 ? std::string_view() : std::string_view(text, static_cast<std::size_t>(n)));
    }
    va_end(again);
}
}  // namespace

void Linef(Priority priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Format([&](std::string_view text) { Line(priority, text); }, format, args);
    va_end(args);
}

void Traced(Priority priority, std::string_view text) {
    trace::Event("log").Num("priority", static_cast<int>(priority)).Str("text", text).Emit();
    Line(priority, text);
}

void Tracedf(Priority priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Format([&](std::string_view text) { Traced(priority, text); }, format, args);
    va_end(args);
}

void DebugText(std::string_view text) {
    if (debug::StderrSuppressed() || text.empty()) return;
    if (!StderrIsJournal()) {
        WriteAll(STDERR_FILENO, text.data(), text.size());
        return;
    }
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Moves past the line before any skip below, so the loop always ends; without a line feed
        // the rest of the text is the last line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        char prefix[] = "<7>";
        char newline = '\n';
        // One writev keeps prefix, text and line feed together without building a joined string.
        // It is retried only when a signal interrupted it.
        iovec parts[] = {{prefix, 3}, {const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
        while (::writev(STDERR_FILENO, parts, 3) < 0 && errno == EINTR) {
        }
    }
}

void WriteHeld() {
    Held& h = TheHeld();
    std::lock_guard lock(h.mutex);
    if (!h.lines.empty()) WriteAll(STDERR_FILENO, h.lines.data(), h.lines.size());
    h.lines.clear();
}

}  // namespace skv::log
