// Test-only access to the window manager's queues.
#pragma once

#include <vector>

#include "platform.h"

namespace skv::testing {

// Dispatches every message the calling thread has, paints included, and returns when it would
// wait: the number dispatched. A WM_QUIT stops it and stays pending.
int DispatchPending();

// Sends from other threads now waiting to be served by the calling thread.
int PendingSends();

// Keyboard input queued on the calling thread, as the display delivers it.
void QueueKeyInput(UINT message, WPARAM key);

// One line of the `none` display's standard input ("ctrl+a", "enter", "close", ...), handled on
// the calling thread.
void DisplayInputLine(const char* line);

// The messages that reached DefWindowProcW while recording was on (it is off by default).
struct DefaultCall {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
void RecordDefaultCalls(bool on);
std::vector<DefaultCall> TakeDefaultCalls();

}  // namespace skv::testing
