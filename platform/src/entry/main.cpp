// The process entry: settings, trace and display first, then the program's WinMain.
#include <unistd.h>

#include <cstdio>

#include "platform.h"

namespace skv::resources {
HINSTANCE ProgramInstance();
}

int main(int, char**) {
    static WCHAR commandLine[1] = {0};
    int result = WinMain(skv::resources::ProgramInstance(), nullptr, commandLine, SW_SHOW);
    std::fflush(nullptr);
    _exit(result);
}
