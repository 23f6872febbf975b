// The displays the program knows: each one's setting name, what it can do, and the module that
// holds it when it is not part of the program. The settings, --help and the dialogs read them
// here; the display layer pairs each built display with the code that starts it, and a display
// left out of the build has no such pairing.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace skv::displays {

enum Can : unsigned {
    kShowsPixels = 1u << 0,   // the screen's own pixels
    kDrawsCells = 1u << 1,    // the screen in character cells
    kTakesPointer = 1u << 2,  // clicks on the screen
    kRunsHeadless = 1u << 3,  // nothing shown; input as lines of text
};

struct Row {
    settings::Display kind;
    const char* name;
    unsigned can;
    // Loaded from the program's module directory when chosen; null: built into the program.
    const char* module;
};

// In the order the settings and --help list them.
constexpr std::array<Row, 3> kRows{{
    {settings::Display::Window, "window", kShowsPixels | kTakesPointer, "window.so"},
    {settings::Display::Terminal, "terminal", kDrawsCells, nullptr},
    {settings::Display::None, "none", kRunsHeadless, nullptr},
}};

constexpr const Row& RowOf(settings::Display kind) {
    for (const Row& r : kRows)
        if (r.kind == kind) return r;
    return kRows.back();
}
constexpr const char* NameOf(settings::Display kind) { return RowOf(kind).name; }
constexpr bool Has(settings::Display kind, unsigned can) { return (RowOf(kind).can & can) == can; }
// Shows the screen one way or another: pixels or cells.
constexpr bool ShowsScreen(settings::Display kind) { return (RowOf(kind).can & (kShowsPixels | kDrawsCells)) != 0; }

// The row with this setting name, or null.
constexpr const Row* Named(std::string_view name) {
    for (const Row& r : kRows)
        if (name == r.name) return &r;
    return nullptr;
}

// "window, terminal or none".
inline std::string NameList() {
    std::string list;
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (i > 0) list += i + 1 == kRows.size() ? " or " : ", ";
        list += kRows[i].name;
    }
    return list;
}

}  // namespace skv::displays
