// Standard dialog templates built in memory, as the resource compiler lays them out.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace skv_test {

struct ControlLayout {
    DWORD style = WS_CHILD | WS_VISIBLE;
    short x = 0, y = 0, cx = 10, cy = 10;
    WORD id = 0xFFFF;
    std::u16string className;  // empty: the STATIC ordinal
    std::u16string text;
    WORD textOrdinal = 0;  // nonzero: the text is this number (an icon's id)
};

struct DialogLayout {
    DWORD style = WS_POPUP | WS_CAPTION | DS_SETFONT;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 140, cy = 65;
    std::u16string title = u"Test";
    WORD pointSize = 8;
    std::u16string face = u"System";
    std::vector<ControlLayout> items;
};

class TemplateBytes {
public:
    explicit TemplateBytes(const DialogLayout& t) {
        Dword(t.style);
        Dword(t.exStyle);
        Word(static_cast<WORD>(t.items.size()));
        Short(t.x), Short(t.y), Short(t.cx), Short(t.cy);
        Word(0);  // no menu
        Word(0);  // the dialog class
        Text(t.title);
        if (t.style & DS_SETFONT) {
            Word(t.pointSize);
            Text(t.face);
        }
        for (const auto& item : t.items) {
            while (bytes_.size() % 4) bytes_.push_back(0);
            Dword(item.style);
            Dword(0);
            Short(item.x), Short(item.y), Short(item.cx), Short(item.cy);
            Word(item.id);
            if (item.className.empty())
                Word(0xFFFF), Word(0x0082);
            else
                Text(item.className);
            if (item.textOrdinal)
                Word(0xFFFF), Word(item.textOrdinal);
            else
                Text(item.text);
            Word(0);  // no creation data
        }
        // Kept in DWORDs so that the template starts aligned, as resources do.
        storage_.resize((bytes_.size() + 3) / 4);
        std::memcpy(storage_.data(), bytes_.data(), bytes_.size());
    }
    LPCDLGTEMPLATEW Get() const { return reinterpret_cast<LPCDLGTEMPLATEW>(storage_.data()); }

private:
    void Word(WORD v) { Raw(&v, 2); }
    void Short(short v) { Raw(&v, 2); }
    void Dword(DWORD v) { Raw(&v, 4); }
    void Text(const std::u16string& s) {
        Raw(s.data(), s.size() * 2);
        Word(0);
    }
    void Raw(const void* p, std::size_t n) {
        auto* b = static_cast<const BYTE*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<BYTE> bytes_;
    std::vector<DWORD> storage_;
};

}  // namespace skv_test
