// Whole lines appended to a file that may fill up (the trace, the receiver's log). Each line goes
// to the kernel in one write; one that got there only in part is followed by a line end before
// the next, so a reader skips the torn line and nothing else. A failure is told in one line, and
// once a line is written whole again, one more: never a line a second.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skv {

class LineFile {
public:
    // `what` names the file in the lines told ("the trace file /tmp/t"); `meanwhile` says what
    // happens while it fails ("its lines are lost until it can be written again").
    LineFile(std::string what, std::string meanwhile) : what_(std::move(what)), meanwhile_(std::move(meanwhile)) {}

    // Writes to `fd` from now on (not owned; -1: none). `torn`: it ends inside a line.
    void Attach(int fd, bool torn);
    int fd() const { return fd_; }

    // `line` ends with its line end. True when all of it reached the file.
    bool Write(std::string_view line);
    // A failure other than a write's (the file could not be opened): told like one, with `why`.
    void Fail(int error);
    void Fail(const std::string& why);
    bool failing() const { return failing_; }

    // Whether the file `fd` ends inside a line: its last byte is no line end.
    static bool EndsTorn(int fd);

private:
    std::string what_, meanwhile_;
    int fd_ = -1;
    bool torn_ = false;
    bool failing_ = false;
};

}  // namespace skv
