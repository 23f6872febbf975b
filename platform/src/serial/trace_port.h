#pragma once

#include <string>

namespace skv::serial {

// The trace's `port` event.
void TracePort(const char* op, const std::string& name, const std::string& path, bool ok);

}  // namespace skv::serial
