// The state as `skelvorin --status` prints it: the screen's lines, or one JSON object.
#pragma once

#include <string>

#include "metrics/state.h"

namespace skv::metrics {

std::string StatusText(const Snapshot& snapshot);
std::string StatusJson(const Snapshot& snapshot);

}  // namespace skv::metrics
