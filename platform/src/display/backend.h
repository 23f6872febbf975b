// Display backends: each shows the framebuffer its own way and turns its own input into keys
// and shell requests. The UI thread's wait watches a backend's descriptors and calls it back:
// one poll on the queue's eventfd and theirs. The window manager calls the presenter a display
// named (wm::SetPresenter) when the UI thread is idle; a backend that draws the screen its own
// way asks for a wm::Scene, taken in one look, and never takes the window manager's lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/settings.h"
#include "gdi/framebuffer.h"

namespace skv::display {

class Backend {
public:
    virtual ~Backend() = default;
    // Its row among the displays, which says what it can do.
    virtual settings::Display Kind() const = 0;
    // Descriptors the UI thread's wait watches; at most four.
    virtual int DescriptorCount() const = 0;
    virtual int Descriptor(int index) const = 0;
    // `fd` is readable (or hung up). False: stop watching it.
    virtual bool OnReadable(int fd) = 0;
    // The screen changed since the last call, within `changed` (screen pixels).
    virtual void Present(gdi::Framebuffer& screen, const RECT& changed) = 0;
    // The process ends: give back whatever the backend took (a terminal, a desktop window).
    virtual void Shutdown() = 0;
};

// What a backend maker returns when its display cannot be used here.
using Maker = std::unique_ptr<Backend> (*)();

// Starts the backend that the settings name, on the calling thread, which becomes the UI thread.
// A backend that does not exist (yet) or cannot start is reported in one line on standard error
// and `none` is used. A display in a module of its own is loaded from the program's module
// directory (core/modules.h).
void Start();
// The running backend, or null before Start.
Backend* Active();
// Hands the screen to the backend when it changed since the last time. UI thread only; the
// window manager calls it when the UI thread is idle, once Start has named it.
void PresentIfChanged();
void Shutdown();

// The backend that shows nothing and reads one input a line from `inputFd`.
std::unique_ptr<Backend> MakeNone(int inputFd);
// The terminal backend; null while it cannot run here. (The desktop window's is in
// display/window_module.h.) Each present lays the whole scene out again (display/cells.h) but
// hands curses only the cells changed since the last; a size change or a redraw hands it all.
std::unique_ptr<Backend> MakeTerminal();

// One line of text input, as the `none` display takes it from standard input: a key
// ("ctrl+a", "enter", "escape", "space", a letter or a digit), "close", "hide", "ok" or
// "snapshot". Unknown lines get one line on standard error. Backends that read text may share it.
void HandleInputLine(std::string_view line);

// Text input cut into lines for HandleInputLine. Each byte is looked at once, and a line is held
// in a fixed buffer: one longer than kMaxInputLine is discarded with one line on standard error.
class InputLines {
public:
    static constexpr std::size_t kMaxInputLine = 4096;
    void Feed(std::string_view bytes);
    // End of input: a last line without its line end still counts.
    void Finish();

private:
    char line_[kMaxInputLine];
    std::size_t length_ = 0;
    bool discarding_ = false;
};

}  // namespace skv::display
