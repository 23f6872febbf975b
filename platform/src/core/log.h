// Lines for the operator: standard error, which under systemd is the journal. Each line is
// whole (one write), carries its syslog priority when standard error is the journal's stream
// (JOURNAL_STREAM names it), and waits while a display draws on the terminal.
#pragma once

#include <string>
#include <string_view>

namespace skv::log {

// The syslog levels the program uses.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// One line; `text` carries no line end. Any thread.
void Line(Priority priority, std::string_view text);
// The same, formatted as printf does.
[[gnu::format(printf, 2, 3)]] void Linef(Priority priority, const char* format, ...);

// The same, also as a `log` event in the trace: the lines of the clock and the time daemon's
// feed, which scripts read from the trace as well.
void Traced(Priority priority, std::string_view text);
[[gnu::format(printf, 2, 3)]] void Tracedf(Priority priority, const char* format, ...);

// The debugger output (OutputDebugStringW), UTF-8: written as it stands, except on the
// journal's stream, where each of its lines is a line at debug priority. While the terminal is
// the display's it is dropped, not held: it comes with packets and would pile up. Allocates
// nothing.
void DebugText(std::string_view text);

// Writes what waited while the terminal was the display's (at the end, once it is given back).
void WriteHeld();

// Text from outside (a path, a setting) kept to one harmless line: control characters become '?'.
std::string Shown(std::string_view text);

// What a line looks like on the stream, for tests: `journal` puts the "<N>" prefix first.
std::string Formatted(Priority priority, std::string_view text, bool journal);
// Whether `journalStream` ("DEVICE:INODE", as systemd sets JOURNAL_STREAM) names descriptor fd.
bool IsJournalStream(const char* journalStream, int fd);

}  // namespace skv::log
