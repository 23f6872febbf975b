/*
 * Hands the services the program's icon from the platform's resources.
 */
#include "host/host.h"
#include "resources/icon.h"

namespace skv::host {

bool ProgramIconFile(std::vector<std::uint8_t>& out) { return resources::ProgramIconFile(out); }

}  // namespace skv::host
