#include "dialog_testing.h"

#include "dialog/dialog_manager.h"
#include "shell/instance_dir.h"
#include "window/wm.h"

namespace skv::testing {

void UseModalMessageBoxes(bool modal) { dialog::SetModalMessageBoxes(modal); }

bool PressNavigationBarOk() { return wm::PressNavigationOk(); }

bool NavigationBarOkShown(HWND hwnd) {
    auto window = wm::Find(hwnd);
    if (!window) return false;
    std::lock_guard lock(wm::Lock());
    return window->navigationOk;
}

void TypeKey(WPARAM virtualKey) {
    wm::QueueKey(WM_KEYDOWN, virtualKey, 1);
    wm::QueueKey(WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001u));
}

std::string InstanceDirectoryPath() { return shell::InstanceDirectory().value_or(std::string()); }

}  // namespace skv::testing
