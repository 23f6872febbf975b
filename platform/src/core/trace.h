// The trace: one JSON object a line, to the file named by SKELVORIN_TRACE ("-" is standard
// error). Lines are written whole under one lock, in the order they are emitted.
// The file is taken only as the caller's own regular file or a character device, never
// through a link (core/own_file.h); a failed write is one line for the operator until a line
// is written again, and a write cut short is ended by the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skv::trace {

bool Enabled();

// Built on the stack; allocates only when a line outgrows the inline buffer. When the trace is
// off every call returns at once.
class Event {
public:
    explicit Event(const char* ev);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    Event& Str(const char* key, std::u16string_view value);
    Event& Str(const char* key, std::string_view utf8);
    Event& Str(const char* key, const char16_t* value) { return Str(key, std::u16string_view(value ? value : u"")); }
    Event& Str(const char* key, const char* utf8) { return Str(key, std::string_view(utf8 ? utf8 : "")); }
    Event& Num(const char* key, long long value);
    Event& Bool(const char* key, bool value);
    void Emit();

private:
    void Key(const char* key);
    void Put(char c);
    void Put(std::string_view text);

    bool on_;
    std::size_t length_ = 0;
    std::string overflow_;  // used once the line no longer fits inline
    char inline_[768];
};

// Sends the trace to `path` from now on ("-" is standard error, empty turns it off).
// Returns false when the file cannot be opened; the trace is then off.
bool Open(const std::string& path);

}  // namespace skv::trace
