/*
 * Turns environment variables into the one Settings value that callers share. Parse works only on
 * what it is handed, a lookup function and the answer to the terminal test, and returns its
 * complaints as lines of text. Get runs it once with the real environment, logs those lines as
 * warnings and keeps the result, so a variable changed later has no effect. A malformed value is
 * reported and replaced, and parsing goes on.
 */
#include "core/settings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/displays.h"
#include "core/listen_address.h"
#include "core/log.h"

namespace skv::settings {
namespace {

// Takes digits only: no sign, no blanks, no empty text. Eighteen digits come to at most
// 999,999,999,999,999,999, which a long long holds, so nothing overflows before `max` is checked.
// `value` is left alone on failure.
bool ParseDecimal(std::string_view text, long long max, long long& value) {
    if (text.empty() || text.size() > 18) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    value = v;
    return true;
}

// Far enough to reach any date the clock can show, small enough that no sum overflows.
constexpr long long kMaxClockOffset = 1'000'000'000'000LL;

}  // namespace

Settings Parse(const Environment& environment, std::vector<std::string>& problems) {
    Settings s;
    auto get = [&](const char* name) -> const char* {
        const char* value = environment.lookup ? environment.lookup(name) : nullptr;
        return value && *value ? value : nullptr;  // an empty variable counts as unset
    };
    auto complain = [&](const char* name, const char* value, const char* expected, const char* fallback) {
        std::string shown = value;  // kept to one harmless line on the terminal
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        problems.push_back(std::string("skelvorin: ") + name + "=\"" + shown + "\" is not " + expected + "; using " +
                           fallback);
    };

    // COM1 defaults to /dev/ttyS0 and COM256 to /dev/ttyS255: names count from 1, devices and the
    // array from 0.
    for (int n = 1; n <= kMaxPorts; ++n) {
        std::string name = "SKELVORIN_COM" + std::to_string(n);
        std::string fallback = "/dev/ttyS" + std::to_string(n - 1);
        // Set but empty is a mistake (a unit or script that lost its device), not "unset".
        const char* raw = environment.lookup ? environment.lookup(name.c_str()) : nullptr;
        if (raw && !*raw) complain(name.c_str(), raw, "a device path", fallback.c_str());
        const char* value = get(name.c_str());
        s.ports[n - 1] = value ? std::string(value) : fallback;
    }

    bool graphical = get("DISPLAY") || get("WAYLAND_DISPLAY");
    // A desktop wins over a terminal. An unknown name in SKELVORIN_DISPLAY ends up on this same
    // choice.
    Display fallback = graphical ? Display::Window : environment.stdoutIsTerminal ? Display::Terminal : Display::None;
    s.display = fallback;
    if (const char* value = get("SKELVORIN_DISPLAY")) {
        if (const displays::Row* row = displays::Named(value))
            s.display = row->kind;
        else
            complain("SKELVORIN_DISPLAY", value, displays::NameList().c_str(), displays::NameOf(fallback));
    }

    // A whole number from 1 to `max`, or one line and the default.
    auto count = [&](const char* name, long long max, int& target, const char* expected, const char* given) {
        const char* value = get(name);
        long long v = 0;
        if (!value) return;
        // ParseDecimal lets 0 through, so the lower bound is tested here. On failure `target`
        // keeps its default; `given` is only the message's text for it and has to match
        // settings.h.
        if (ParseDecimal(value, max, v) && v >= 1)
            target = static_cast<int>(v);
        else
            complain(name, value, expected, given);
    };
    count("SKELVORIN_SCALE", kMaxScale, s.scale, "a whole number from 1 to 16", "2");

    if (const char* value = get("SKELVORIN_CLOCK")) {
        std::string_view v = value;
        bool ok = false;
        if (v == "system") {
            ok = true;
        } else if (v == "virtual") {
            s.virtualClock = ok = true;
        } else if (v.starts_with("virtual:")) {
            // Eight is the length of "virtual:". For "virtual:-3600" the sign is noted and
            // removed, then 3600 is parsed and stored as -3600. Only one sign is taken off, so
            // "+-5" fails on its '-', and a bare "virtual:" fails on its empty offset.
            std::string_view offset = v.substr(8);
            bool negative = false;
            if (!offset.empty() && (offset[0] == '+' || offset[0] == '-')) {
                negative = offset[0] == '-';
                offset.remove_prefix(1);
            }
            long long seconds = 0;
            if (ParseDecimal(offset, kMaxClockOffset, seconds)) {
                s.virtualClock = ok = true;
                s.clockOffsetSeconds = negative ? -seconds : seconds;
            }
        }
        // A typo must never hand the host's clock to the program.
        if (!ok) {
            s.virtualClock = true;
            s.clockOffsetSeconds = 0;
            complain("SKELVORIN_CLOCK", value, "system, virtual or virtual:+-SECONDS", "virtual");
        }
    }

    if (const char* value = get("SKELVORIN_REFCLOCK")) {
        std::string_view v = value;
        long long unit = 0;
        // Unit 0 is valid, unlike in count(); -1 is what stands for no feed.
        if (v.starts_with("shm:") && ParseDecimal(v.substr(4), 255, unit)) {
            s.refclockUnit = static_cast<int>(unit);
        } else {
            // A daemon was meant to keep the clock: a typo must not make the program a second
            // hand on it.
            s.refclockMalformed = true;
            complain("SKELVORIN_REFCLOCK", value, "shm:UNIT with UNIT 0 to 255", "no time daemon feed, and setting no clock");
        }
    }

    if (const char* value = get("SKELVORIN_TRACE")) s.tracePath = value;
    if (const char* value = get("SKELVORIN_SNAPSHOT")) s.snapshotPath = value;
    if (const char* value = get("SKELVORIN_METRICS")) {
        if (ParseListenAddress(value))
            s.metricsAddress = value;
        else
            complain("SKELVORIN_METRICS", value, "HOST:PORT (127.0.0.1:9793, [::1]:9793, :9793)", "no metrics");
    }
    if (const char* value = get("SKELVORIN_LOG")) s.logDirectory = value;
    count("SKELVORIN_LOG_DAYS", kMaxLogDays, s.logDays, "a whole number from 1 to 366", "31");
    return s;
}

const Settings& Get() {
    // The initialiser runs once even when several threads arrive together; the others wait for it.
    // Nothing called inside may call Get() again, since re-entering it is undefined.
    static const Settings settings = [] {
        std::vector<std::string> problems;
        Environment environment{[](const char* name) -> const char* { return std::getenv(name); },
                                ::isatty(STDOUT_FILENO) == 1};
        Settings s = Parse(environment, problems);
        for (const std::string& line : problems) log::Line(log::Priority::Warning, line);
        return s;
    }();
    return settings;
}

const std::string& PortDevice(int n) {
    static const std::string none;
    // Tested before the array is indexed, where n = 0 would reach below it. The static empty
    // string gives the returned reference something that outlives the call.
    if (n < 1 || n > kMaxPorts) return none;
    return Get().ports[n - 1];
}

}  // namespace skv::settings
