/*
 * Writes one `port` trace event per call, and returns before building anything when tracing is
 * off.
 */
#include "serial/trace_port.h"

#include "core/trace.h"

namespace skv::serial {

void TracePort(const char* op, const std::string& name, const std::string& path, bool ok) {
    if (!trace::Enabled()) return;
    trace::Event("port").Str("op", op).Str("name", std::string_view(name)).Str("path", std::string_view(path)).Bool("ok", ok).Emit();
}

}  // namespace skv::serial
