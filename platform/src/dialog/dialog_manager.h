// The dialog manager's inside: the state of a running dialog, the default dialog class and the
// keyboard handling shared by dialogs and message boxes.
#pragma once

#include <atomic>
#include <memory>

#include "platform.h"

namespace skv::dialog {

struct DialogState : std::enable_shared_from_this<DialogState> {
    DLGPROC proc = nullptr;
    std::atomic<bool> ended{false};
    std::atomic<INT_PTR> result{0};
};

// The state of a dialog window made by DialogBoxIndirectParamW; null for any other window.
std::shared_ptr<DialogState> StateOf(HWND hwnd);

// The class of dialogs whose template names none; registered on first use.
LPCWSTR DialogClassName();

// A modal loop's look at each message: Enter and Escape become IDOK and IDCANCEL for `box`;
// keyboard input for any other window (the disabled owner) is taken and dropped.
bool PreviewModalKey(HWND box, MSG& msg);

// The top-level window above `hwnd` (itself when it is one); null for null.
HWND TopLevelOf(HWND hwnd);

// Message boxes run modally even when no display shows them (tests of the modal path).
void SetModalMessageBoxes(bool modal);
// Whether the active display shows the screen, so that a box must wait for the user.
bool DisplayShowsBoxes();

// a * b / c, rounded half away from zero, as the platform's MulDiv.
int MulDiv(int a, int b, int c);

}  // namespace skv::dialog
