// skelvorin --status as the program runs it, on the platform's own entry, with one difference:
// the place where the service's monitors meet is the scratch directory SKV_TEST_SERVICE_DIR
// names instead of /run/skelvorin. The program itself takes that place from no environment.
#include <cstdlib>

#include "core/hooks.h"
#include "platform.h"

namespace {

const bool g_serviceDirectory = [] {
    if (const char* dir = std::getenv("SKV_TEST_SERVICE_DIR")) skv::hooks::SetServiceDirectoryOverride(dir);
    return true;
}();

}  // namespace

// Never reached: --status is handled before the program starts.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return 0; }
