// The device's few settings, taken from the environment once, on first use.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace skv::settings {

enum class Display { Window, Terminal, None };

constexpr int kMaxPorts = 256;
constexpr int kDefaultScale = 2;
constexpr int kMaxScale = 16;
constexpr int kDefaultLogDays = 31;
constexpr int kMaxLogDays = 366;
constexpr unsigned long long kDefaultRecordBytes = 16ull << 20;
constexpr unsigned long long kMaxRecordBytes = 1ull << 40;

struct Settings {
    Display display = Display::None;
    int scale = kDefaultScale;
    bool virtualClock = false;  // also for a malformed SKELVORIN_CLOCK: a typo never sets the host's clock
    long long clockOffsetSeconds = 0;  // the virtual clock's start, relative to the host's
    int refclockUnit = -1;             // the time daemon's shared-memory unit; -1: no feed
    bool refclockMalformed = false;    // a feed was asked for, wrongly: no feed, and no clock set
    std::string tracePath;             // empty: no trace; "-": standard error
    std::string snapshotPath;          // empty: no snapshot
    std::string metricsAddress;        // HOST:PORT of the metrics endpoint; empty: none, no socket
    std::string logDirectory;          // the receiver's log, a file a day; empty: no log
    int logDays = kDefaultLogDays;     // days of the log kept, and read back at start
    std::string recordPath;            // the line's raw bytes; empty: no recording
    unsigned long long recordBytes = kDefaultRecordBytes;  // where the recording stops
    std::array<std::string, kMaxPorts> ports;  // ports[n - 1] is the device behind "COMn:"
};

// Read once, thread-safe. A malformed value has been reported on standard error and replaced
// by its default.
const Settings& Get();

// The device file behind "COMn:"; empty when n is not 1 to 256.
const std::string& PortDevice(int n);

// What Get() does, with the environment and the terminal test given: each malformed value adds
// one line to `problems`.
struct Environment {
    std::function<const char*(const char* name)> lookup;
    bool stdoutIsTerminal = false;
};
Settings Parse(const Environment& environment, std::vector<std::string>& problems);

}  // namespace skv::settings
