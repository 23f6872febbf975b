// Text inputs: a line names a key, or one of the shell's own requests.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/ending.h"
#include "core/log.h"
#include "display/backend.h"
#include "window/wm.h"

namespace skv::display {
namespace {

// Turns one typed line into simulated key messages or into a shell request. InputLines gathers
// bytes until a newline and hands each complete line to HandleInputLine, which trims it, looks for
// the shell's request words and otherwise lets PressNamed find the key. Press then queues the
// messages that a real key stroke would give. Keys and requests both go to the window manager's
// queue instead of being carried out here.
struct NamedKey {
    const char* name;
    WPARAM vk;
    WCHAR ch;  // 0: the key makes no character
};
constexpr std::array<NamedKey, 18> kNamedKeys{{
    {"enter", VK_RETURN, u'\r'},
    {"return", VK_RETURN, u'\r'},
    {"escape", VK_ESCAPE, 0x1B},
    {"esc", VK_ESCAPE, 0x1B},
    {"space", VK_SPACE, u' '},
    {"tab", VK_TAB, u'\t'},
    {"backspace", VK_BACK, 0x08},
    {"delete", VK_DELETE, 0},
    {"up", VK_UP, 0},
    {"down", VK_DOWN, 0},
    {"left", VK_LEFT, 0},
    {"right", VK_RIGHT, 0},
    {"home", VK_HOME, 0},
    {"end", VK_END, 0},
    {"pageup", VK_PRIOR, 0},
    {"pagedown", VK_NEXT, 0},
    {"f1", VK_F1, 0},
    {"ctrl", VK_CONTROL, 0},
}};

constexpr LPARAM kDown = 1;
// Bit 30 says that the key was down before and bit 31 that it is being released, as in a real
// WM_KEYUP.
constexpr LPARAM kUp = static_cast<LPARAM>(1 | (1u << 30) | (1u << 31));

// Ctrl goes down before the key and up after it, so it is held for the whole stroke. When the key
// is Ctrl itself the outer pair is left out, so "ctrl+ctrl" is one press.
void Press(WPARAM vk, WCHAR ch, bool ctrl) {
    if (ctrl && vk != VK_CONTROL) wm::QueueKey(WM_KEYDOWN, VK_CONTROL, kDown);
    wm::QueueKey(WM_KEYDOWN, vk, kDown);
    if (ch) wm::QueueKey(WM_CHAR, ch, kDown);
    wm::QueueKey(WM_KEYUP, vk, kUp);
    if (ctrl && vk != VK_CONTROL) wm::QueueKey(WM_KEYUP, VK_CONTROL, kUp);
}

bool PressNamed(const std::string& name, bool ctrl) {
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        // Ctrl turns a letter into its control character: for "ctrl+q", 'Q' - 'A' + 1 is 17.
        // Without Ctrl the typed case is kept in the character, while the key code is the capital
        // either way.
        WCHAR ch = ctrl ? static_cast<WCHAR>(upper - 'A' + 1) : static_cast<WCHAR>(name[0]);
        Press(static_cast<WPARAM>(upper), ch, ctrl);
        return true;
    }
    if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) {
        Press(static_cast<WPARAM>(name[0]), ctrl ? 0 : static_cast<WCHAR>(name[0]), ctrl);
        return true;
    }
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const NamedKey& k : kNamedKeys)
        if (lower == k.name) {
            // Ctrl+Enter gives a line feed instead of a carriage return; other named keys keep
            // their character, and those with 0 still send none.
            Press(k.vk, ctrl && k.ch ? (k.vk == VK_RETURN ? 0x0A : k.ch) : k.ch, ctrl);
            return true;
        }
    return false;
}

}  // namespace

void HandleInputLine(std::string_view raw) {
    while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
    while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
    // A blank line means nothing, and because of the trimming a space can only be pressed by its
    // name.
    if (raw.empty()) return;
    std::string line(raw);
    std::string lower;
    for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The shell's requests keep their place among the keys typed before and after them.
    if (lower == "close")
        return wm::QueueShellRequest([] {
            ending::NoteCause("the input \"close\"");
            wm::ShellClose();
        });
    if (lower == "hide")
        return wm::QueueShellRequest([] {
            ending::NoteCause("the input \"hide\"");
            wm::ShellHideForeground();
        });
    if (lower == "snapshot") return wm::QueueShellRequest(wm::SnapshotWhenPainted);
    if (lower == "ok") return wm::QueueShellRequest([] { wm::PressNavigationOk(); });
    bool ctrl = false;
    std::string key = line;
    // A bare "ctrl+" fails the length test and ends as an unknown input. The key is cut from the
    // line as typed, so that a letter keeps its case.
    if (lower.rfind("ctrl+", 0) == 0 && lower.size() > 5) {
        ctrl = true;
        key = line.substr(5);
    }
    if (PressNamed(key, ctrl)) return;
    // Kept to one harmless line on the terminal, as the settings' complaints are.
    log::Linef(log::Priority::Warning, "skelvorin: unknown input \"%s\"", log::Shown(line).c_str());
}

// Input may arrive cut anywhere: "ta" and then "b\nup" handles "tab" at the newline and keeps "up"
// for the next call or for Finish.
void InputLines::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const char* newline = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
        std::size_t n = newline ? static_cast<std::size_t>(newline - bytes.data()) : bytes.size();
        // length_ never passes kMaxInputLine, so the subtraction cannot wrap. Once a line is too
        // long, the rest of it is skipped up to its newline, with a single warning.
        if (!discarding_ && n > kMaxInputLine - length_) {
            discarding_ = true;
            log::Linef(log::Priority::Warning, "skelvorin: an input line longer than %zu bytes was discarded", kMaxInputLine);
        }
        if (!discarding_) {
            std::memcpy(line_ + length_, bytes.data(), n);
            length_ += n;
        }
        if (!newline) return;
        if (!discarding_) HandleInputLine(std::string_view(line_, length_));
        length_ = 0;
        discarding_ = false;
        bytes.remove_prefix(n + 1);
    }
}

// A last line without a newline still counts, but one being discarded does not. The reset makes a
// second call do nothing.
void InputLines::Finish() {
    if (!discarding_ && length_ > 0) HandleInputLine(std::string_view(line_, length_));
    length_ = 0;
    discarding_ = false;
}

}  // namespace skv::display
