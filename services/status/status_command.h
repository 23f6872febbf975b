// skelvorin --status [--json]: the running monitor of the same device tells its state.
#pragma once

namespace skv::status {

inline constexpr int kStatusNoMonitor = 3;

// Prints the state on standard output; returns the exit status: 0 when a monitor answered,
// kStatusNoMonitor when none runs for the device.
int RunStatusCommand(bool json);

}  // namespace skv::status
