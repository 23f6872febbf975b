/*
 * Reads this process's CPU time, resident memory and start time from getrusage and /proc. When
 * getrusage or statm cannot be read, that field stays as ProcessStats sets it up, and the others
 * are still filled.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "metrics/exposition.h"

namespace skv::metrics {
namespace {

double BootTimeSeconds() {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("btime ", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
    return 0;
}

// Field 22 of /proc/self/stat, in clock ticks after boot; the name in field 2 may hold spaces.
double StartTicks() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    // The name may hold a closing parenthesis too, so the last one ends it; two characters further
    // on, field 3 begins, where the count below starts.
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22) return std::strtod(field.c_str(), nullptr);
    return 0;
}

}  // namespace

ProcessStats ReadProcessStats() {
    ProcessStats p;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        p.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    if (statm >> pages >> resident) p.residentBytes = resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
    // Worked out on the first call and kept, so later calls report the same start. At 100 ticks a
    // second, 250000 ticks are 2500 seconds after boot.
    static const double start = BootTimeSeconds() + StartTicks() / static_cast<double>(::sysconf(_SC_CLK_TCK));
    p.startTimeSeconds = start;
    return p;
}

}  // namespace skv::metrics
