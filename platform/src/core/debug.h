// The debugger output's stand-in: standard error, the trace and the test record.
#pragma once

namespace skv::debug {

// While a display draws on the terminal, standard error would tear it: the text then goes only
// to the trace and the record.
void SetStderrSuppressed(bool suppressed);
bool StderrSuppressed();

}  // namespace skv::debug
