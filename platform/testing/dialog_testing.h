// Test-only controls over dialogs, message boxes and the instance channel.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace skv::testing {

// Message boxes wait for the user (Enter, Escape, the ok button) even with no display showing
// them, so that their modal loop can be tested; off by default.
void UseModalMessageBoxes(bool modal);

// The navigation bar's ok button, pressed; false when the foreground window does not show it.
bool PressNavigationBarOk();
bool NavigationBarOkShown(HWND hwnd);

// A key pressed and released, queued on the calling thread as the display would queue it.
void TypeKey(WPARAM virtualKey);

// The directory where this user's instances meet; empty when there is none.
std::string InstanceDirectoryPath();

// The rules the instance directory is made by, applied to `leaf` under `base`: its path, or
// empty when refused.
std::string SecureDirectoryUnder(const std::string& base, const std::string& leaf);

// What an instance says on the channel, for tests that play a peer by hand: a request to find
// a window, and the answer that names one (or none, 0).
std::string EncodeFindRequest(const std::u16string& className, const std::u16string& title);
std::string EncodeFindReply(std::uint32_t window);

}  // namespace skv::testing
