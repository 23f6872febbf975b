// Stand-ins so the program links while the application and its resources are missing; the real
// definitions win wherever they exist.
#include <cstdio>

#include "platform.h"

namespace skv::resources {
__attribute__((weak)) HINSTANCE ProgramInstance() { return nullptr; }
}  // namespace skv::resources

__attribute__((weak)) int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    std::fputs("skelvorin: no program linked\n", stderr);
    return 1;
}
