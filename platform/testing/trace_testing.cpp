/*
 * Starts and stops the trace through one call, trace::Open.
 */
#include "core/trace.h"
#include "platform_testing.h"

namespace skv::testing {

bool TraceTo(const std::string& path) { return trace::Open(path); }

void StopTrace() { trace::Open(std::string()); }

}  // namespace skv::testing
