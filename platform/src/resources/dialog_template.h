// Standard dialog templates read into plain records, for the dialog manager.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform.h"

namespace skv::resources {

// A menu, class or title field: absent, a number (0xFFFF + ordinal) or a string.
struct TemplateName {
    enum class Kind { None, Ordinal, String };
    Kind kind = Kind::None;
    WORD ordinal = 0;
    std::u16string text;

    bool IsOrdinal(WORD value) const { return kind == Kind::Ordinal && ordinal == value; }
};

struct DialogItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    WORD id = 0;
    TemplateName windowClass;  // ordinal 0x0080 button, 0x0081 edit, 0x0082 static, ...
    TemplateName title;        // text, or an ordinal such as an icon's resource id
    std::vector<BYTE> creationData;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    TemplateName menu;
    TemplateName windowClass;
    std::u16string title;
    bool hasFont = false;  // DS_SETFONT
    WORD pointSize = 0;
    std::u16string faceName;
    std::vector<DialogItemTemplate> items;
};

// Reads a standard (not extended) template of at most `size` bytes; SIZE_MAX trusts the
// template's own structure. False when the bytes are damaged; `out` may then be partly filled.
bool ParseDialogTemplate(const void* bytes, std::size_t size, DialogTemplate& out);

}  // namespace skv::resources
