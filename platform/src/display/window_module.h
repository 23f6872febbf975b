// The desktop window is a module of its own (SDL2 and the libraries of the desktop behind it),
// loaded with dlopen only when the window display is chosen: a headless monitor holding
// CAP_SYS_TIME maps none of that code. The module and the program meet only through the two
// tables below: the program hands the module the few functions it needs, and exports nothing.
// Exporting the program's symbols instead (-rdynamic) would put every name of the program in
// reach of every library it loads and tie the module to mangled names checked only at load;
// the tables are checked by the compiler on both sides and carry a version.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "display/backend.h"
#include "platform/types.h"

namespace skv::display {

// The window's picture as its renderer holds it, 0x00RRGGBB.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

namespace window_module {

// Both sides are built from one source; a module from another build refuses to start.
constexpr int kVersion = 1;
// The module's one exported function, of type Entry.
constexpr char kEntry[] = "skv_window_module";

// What the program gives the module.
struct Host {
    int version;
    // Input, on the UI thread (the backend's OnReadable): a key, the desktop window closed, a
    // click on the navigation bar's ok button.
    void (*queueKey)(UINT message, WPARAM key, LPARAM data);
    void (*queueClose)();
    void (*queueOk)();
    // Any thread: where the ok button is, in screen pixels.
    RECT (*navigationOkRect)();
    // Any thread: one line for the operator.
    void (*line)(log::Priority priority, const char* text);
};

// What the module gives back.
struct Module {
    int version;
    // The desktop window at a zoom; null when no video driver starts here, and failure() then
    // says why. A zoom too large for the screen is cut to what fits, with one line saying so.
    std::unique_ptr<Backend> (*make)(int scale);
    const char* (*failure)();
    // The window's picture, for tests; false when `backend` is not the module's or did not
    // answer in time.
    bool (*readPicture)(Backend& backend, WindowPicture& out);
};

using Entry = const Module* (*)(const Host* host);

}  // namespace window_module

// The window module, from the program's module directory; null when it cannot be loaded, and
// WindowFailure() then says why, naming the module. UI thread.
const window_module::Module* LoadWindowModule();

// The window display from its module, at the settings' zoom. Null without a graphical display,
// without the module, or when the window cannot start; WindowFailure() says which.
std::unique_ptr<Backend> MakeWindow();
const char* WindowFailure();

}  // namespace skv::display
