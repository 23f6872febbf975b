// The terminal display: not built yet.
#include "display/backend.h"

namespace skv::display {

std::unique_ptr<Backend> MakeTerminal() { return nullptr; }

}  // namespace skv::display
