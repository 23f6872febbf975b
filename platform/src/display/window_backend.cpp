// The desktop-window display: not built yet.
#include "display/backend.h"

namespace skv::display {

std::unique_ptr<Backend> MakeWindow() { return nullptr; }

}  // namespace skv::display
