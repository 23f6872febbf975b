#include "resources/dialog_template.h"

namespace skv::resources {

bool ParseDialogTemplate(const void*, std::size_t, DialogTemplate&) { return false; }

}  // namespace skv::resources
