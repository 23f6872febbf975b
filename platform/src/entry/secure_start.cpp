// Before anything else in the program runs, its global initialisers included: a run whose
// privileges come from the program file ends here, having read no setting and started nothing.
#include <unistd.h>

#include "core/log.h"
#include "core/privileges.h"

namespace {

[[gnu::constructor(101)]] void RefuseFilePrivileges() {
    if (auto refusal = skv::privileges::FilePrivilegeRefusal()) {
        skv::log::Line(skv::log::Priority::Error, *refusal);
        _exit(skv::privileges::kRefusedStatus);
    }
}

}  // namespace
