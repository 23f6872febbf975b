#include "serial/trace_port.h"

namespace skv::serial {

void TracePort(const char*, const std::string&, const std::string&, bool) {}

}  // namespace skv::serial
