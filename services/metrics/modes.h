// The discipline modes as the system names and judges them (PublishReceiverModes), so that the
// page, the history's locked seconds and the statistics hold no table of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skv::metrics {

struct Mode {
    std::string name;  // UTF-8, as the screen shows it; may be empty
    bool holdover = false, locked = false;
    std::string colour;  // "#rrggbb", as the screen shows the name
};

// Mode i at index i; empty until the system has handed them over.
std::vector<Mode> Modes();

// Cheap enough for every second of a month.
bool ModeIsLocked(std::uint8_t mode);

}  // namespace skv::metrics
