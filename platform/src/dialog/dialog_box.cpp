/*
 * Runs a modal dialog from a binary template: parses it, makes the font, window and controls,
 * sends WM_INITDIALOG, then shows the window and loops until it ends. EndDialog destroys nothing;
 * it leaves a result and a flag in the DialogState shared with the window, and the modal loop
 * stops on the flag. The font comes before any placement, since the size of a dialog unit is
 * derived from it. The owner is disabled before the window is created and enabled again before it
 * is destroyed.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialog/dialog_manager.h"
#include "gdi/font.h"
#include "resources/dialog_template.h"
#include "resources/embedded.h"
#include "window/wm.h"

namespace skv::dialog {
namespace {

// A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the base
// height. With a base of 6 by 13, X(50) is 300 / 4 = 75 and Y(14) is 182 / 8 = 22.75, rounded to
// 23.
struct Units {
    SIZE base{};
    int X(int du) const { return MulDiv(du, base.cx, 4); }
    int Y(int du) const { return MulDiv(du, base.cy, 8); }
};

// Template control classes named by number.
LPCWSTR ClassOfOrdinal(WORD ordinal) {
    switch (ordinal) {
        case 0x0080: return u"BUTTON";
        case 0x0081: return u"EDIT";
        case 0x0082: return u"STATIC";
        case 0x0083: return u"LISTBOX";
        case 0x0084: return u"SCROLLBAR";
        case 0x0085: return u"COMBOBOX";
        // An unknown number makes CreateControls fail, and with it the whole dialog.
        default: return nullptr;
    }
}

// The template's font lives as long as the dialog; the system font is never deleted.
class DialogFont {
public:
    explicit DialogFont(const resources::DialogTemplate& t) {
        if (!t.hasFont) return;
        LOGFONTW lf{};
        lf.lfHeight = gdi::HeightFromPoints(t.pointSize);
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        // One unit is kept back for the terminator, which the zeroed structure already holds; a
        // longer name is cut.
        std::size_t n = std::min<std::size_t>(t.faceName.size(), LF_FACESIZE - 1);
        t.faceName.copy(lf.lfFaceName, n);
        font_ = CreateFontIndirectW(&lf);
    }
    ~DialogFont() {
        if (font_) DeleteObject(font_);
    }
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;
    HFONT Get() const { return font_ ? font_ : gdi::SystemFont(); }

private:
    // Stays null when the template names no font or the font cannot be made. Get then answers with
    // the system font, and the destructor has nothing to delete.
    HFONT font_ = nullptr;
};

// Stops at the first control that fails and leaves the earlier ones in place; the caller destroys
// the dialog.
bool CreateControls(HWND dialog, HINSTANCE instance, const resources::DialogTemplate& t, const Units& units,
                    HFONT font) {
    for (const auto& item : t.items) {
        LPCWSTR cls = nullptr;
        if (item.windowClass.kind == resources::TemplateName::Kind::Ordinal)
            cls = ClassOfOrdinal(item.windowClass.ordinal);
        else if (item.windowClass.kind == resources::TemplateName::Kind::String)
            cls = item.windowClass.text.c_str();
        if (!cls) return false;
        // A number in the text (an icon's id) reaches the control as the platform writes it.
        WCHAR ordinal[3] = {0xFFFF, item.title.ordinal, 0};
        LPCWSTR text = item.title.kind == resources::TemplateName::Kind::Ordinal ? ordinal
                       : item.title.kind == resources::TemplateName::Kind::String ? item.title.text.c_str()
                                                                                   : u"";
        // The low 16 bits are taken as signed, so an id of 0xFFFF arrives as -1.
        auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(static_cast<short>(item.id)));
        HWND control = CreateWindowExW(item.exStyle, cls, text, item.style | WS_CHILD, units.X(item.x),
                                       units.Y(item.y), units.X(item.cx), units.Y(item.cy), dialog, id, instance,
                                       nullptr);
        if (!control) return false;
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    return true;
}

HWND FirstTabStop(HWND dialog) {
    auto window = wm::Find(dialog);
    if (!window) return nullptr;
    // The handles are copied under the lock and looked up after it is released; a child that has
    // gone by then is skipped.
    std::vector<std::uint32_t> children;
    {
        std::lock_guard lock(wm::Lock());
        children = window->children;
    }
    for (std::uint32_t child : children) {
        HWND h = wm::HandleOf(child);
        auto c = wm::Find(h);
        if (!c) continue;
        std::lock_guard lock(wm::Lock());
        if ((c->style & WS_TABSTOP) && c->visible && c->enabled) return h;
    }
    return nullptr;
}

// Where the dialog goes: relative to its owner's top-left corner (the screen's with
// DS_ABSALIGN), centred in the work area with DS_CENTER.
RECT Placement(const resources::DialogTemplate& t, HWND owner, const Units& units) {
    int w = units.X(t.cx), h = units.Y(t.cy);
    // Without an owner, or when its rectangle cannot be read, the template's offsets count from
    // this point, just below the navigation bar.
    int x = 0, y = kNavigationBarHeight;
    RECT ownerRect{};
    if (t.style & DS_CENTER) {
        x = (kScreenWidth - w) / 2;
        // Half the spare height goes above: a dialog 80 high in a work area of 200 starts 60 below
        // the bar. The template's own x and y are not used here.
        y = kNavigationBarHeight + (kScreenHeight - kNavigationBarHeight - h) / 2;
    } else if (t.style & DS_ABSALIGN) {
        x = units.X(t.x);
        y = units.Y(t.y);
    } else {
        if (owner && GetWindowRect(owner, &ownerRect)) {
            x = ownerRect.left;
            y = ownerRect.top;
        }
        x += units.X(t.x);
        y += units.Y(t.y);
    }
    return RECT{x, y, x + w, y + h};
}

}  // namespace
}  // namespace skv::dialog

// Returns what EndDialog was given, 0 when the dialog went away without it, and -1 when the
// template is refused or a window cannot be created.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC dialogProc, LPARAM initParam) {
    using namespace skv;
    using namespace skv::dialog;
    resources::DialogTemplate t;
    // A template that is a resource is read no further than the resource's own bytes.
    std::size_t size = SIZE_MAX;
    if (dialogTemplate) resources::ResourceBytes(dialogTemplate, &size);
    // A template that names its own window class is refused, because messages reach the dialog
    // procedure only through the default class.
    if (!dialogTemplate || !resources::ParseDialogTemplate(dialogTemplate, size, t) ||
        t.windowClass.kind != resources::TemplateName::Kind::None) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Disabling a mere control would leave the rest of its window open to input, so the top-level
    // window above it is taken.
    owner = TopLevelOf(owner);
    // Declared here so that it outlives the window: the dialog and its controls are given this
    // handle, and DestroyWindow runs before the function returns.
    DialogFont font(t);
    Units units{gdi::DialogBaseUnits(font.Get())};
    RECT at = Placement(t, owner, units);

    // Must be owned by a shared_ptr from the start, because Attach gets only the raw pointer and
    // calls shared_from_this on it.
    auto state = std::make_shared<DialogState>();
    state->proc = dialogProc;
    // An owner that was disabled already, by another modal window for instance, must stay so
    // afterwards.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    auto restoreOwner = [&] {
        if (ownerWasEnabled) EnableWindow(owner, TRUE);
    };

    // Shown only once initialised, as the platform does.
    HWND dialog = CreateWindowExW(t.exStyle, DialogClassName(), t.title.c_str(), t.style & ~WS_VISIBLE, at.left,
                                  at.top, at.right - at.left, at.bottom - at.top, owner, nullptr, instance,
                                  state.get());
    if (!dialog) {
        restoreOwner();
        return -1;
    }
    if (!StateOf(dialog)) {
        // The window manager sent neither WM_NCCREATE nor WM_CREATE through us.
        if (auto window = wm::Find(dialog)) {
            std::lock_guard lock(wm::Lock());
            window->dialog = state;
        }
    }
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), FALSE);
    if (!CreateControls(dialog, instance, t, units, font.Get())) {
        state->proc = nullptr;  // the procedure never saw WM_INITDIALOG: it sees nothing of this
        restoreOwner();
        DestroyWindow(dialog);
        return -1;
    }
    if (t.exStyle & WS_EX_CAPTIONOKBTN) wm::SetNavigationOk(dialog, true);

    HWND focus = FirstTabStop(dialog);
    // A nonzero answer asks for the default focus; zero means that the procedure has placed it
    // itself.
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), initParam))
        SetFocus(focus ? focus : dialog);

    // The procedure may have called EndDialog or destroyed the window during WM_INITDIALOG; the
    // dialog is then never shown.
    if (!state->ended.load() && IsWindow(dialog)) {
        ShowWindow(dialog, SW_SHOW);
        wm::SetForeground(dialog);
        // The owner going (the shell closing the program) takes its dialog with it.
        wm::RunModalLoop([&] { return state->ended.load() || !IsWindow(dialog) || (owner && !IsWindow(owner)); },
                         [&](MSG& msg) { return PreviewModalKey(dialog, msg); });
    }
    // The owner comes back before the dialog goes, so that it, not some other window, is next.
    restoreOwner();
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (owner && IsWindow(owner)) wm::SetForeground(owner);
    return state->ended.load() ? state->result.load() : 0;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    auto state = skv::dialog::StateOf(dialog);
    if (!state) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The result goes in before the flag, so whoever sees `ended` set also reads the right result.
    // The window still exists when this returns.
    state->result.store(result);
    state->ended.store(true);
    return TRUE;
}
