/*
 * Runs modal dialogs built from in-memory templates over a real owner window, and checks their
 * layout, commands, focus, colours and results. A test fills a Script and passes its address
 * through Run; ScriptProc picks it up in WM_INITDIALOG, calls `init`, and posts a message that
 * calls `act` once the modal loop is running. Every dialog must reach EndDialog, or the call would
 * not return. g_script, g_ownerKeys and the colour variables carry state between the window
 * procedures and the tests. The last test covers the shell activation record, without a dialog.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dialog_templates.h"
#include "dialog_testing.h"
#include "platform.h"

namespace {

using skv_test::ControlLayout;
using skv_test::TemplateBytes;
using skv_test::DialogLayout;

// Differs from IDOK and IDCANCEL, so the result alone tells a dialog that outlived a cancel from
// one that closed on it.
constexpr INT_PTR kStayedOpen = 77;
constexpr UINT WM_ACT = WM_USER + 100;
constexpr UINT WM_CHECK_OPEN = WM_USER + 101;

// What a test's dialog does: `init` runs in WM_INITDIALOG, `act` once the modal loop runs.
struct Script {
    std::function<void(HWND)> init;
    std::function<void(HWND)> act;
    // Makes ScriptProc leave the dialog open on IDCANCEL and end it later with kStayedOpen.
    bool ignoreCancel = false;
    bool initReturnsTrue = true;
    LPARAM initParam = 0;
    // Ids of all WM_COMMAND messages in order of arrival, including those the procedure then
    // ignores.
    std::vector<WORD> commands;
    // Kept after the dialog is gone, so that a test can check the window was destroyed.
    HWND dialog = nullptr;
};
// Points to a Script on the running test's stack. It is replaced at each WM_INITDIALOG and cleared
// in TearDown; the WM_ACT and WM_COMMAND cases rely on it being set.
Script* g_script = nullptr;

INT_PTR CALLBACK ScriptProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            g_script = reinterpret_cast<Script*>(lParam);
            g_script->dialog = dlg;
            g_script->initParam = lParam;
            if (g_script->init) g_script->init(dlg);
            // Posted rather than sent, so it waits in the queue until the modal loop runs. A
            // dialog ended inside `init` never gets to it.
            PostMessageW(dlg, WM_ACT, 0, 0);
            return g_script->initReturnsTrue;
        case WM_ACT:
            if (g_script->act) g_script->act(dlg);
            return TRUE;
        case WM_CHECK_OPEN:
            // Reached only if the dialog still exists after the ignored cancel.
            EndDialog(dlg, kStayedOpen);
            return TRUE;
        case WM_COMMAND: {
            WORD id = LOWORD(wParam);
            g_script->commands.push_back(id);
            // Must come before the general IDCANCEL case below, which would end the dialog.
            if (id == IDCANCEL && g_script->ignoreCancel) {
                // Still here after the cancel: prove it once the loop runs again.
                PostMessageW(dlg, WM_CHECK_OPEN, 0, 0);
                return FALSE;
            }
            if (id == IDOK || id == IDCANCEL) {
                EndDialog(dlg, id);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

std::vector<UINT> g_ownerKeys;

// Notes key messages that reach the owner; while a dialog is open there should be none.
LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_CHAR || message == WM_KEYUP) g_ownerKeys.push_back(message);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class DialogBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A window class can be registered only once under a name, so a static initialiser does it
        // for the first test and the rest reuse it.
        static bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = OwnerProc;
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            wc.lpszClassName = u"DialogTestOwner";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        owner_ = CreateWindowExW(0, u"DialogTestOwner", u"Owner", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
        // Starts each test with an empty record, whatever an earlier one left behind.
        g_ownerKeys.clear();
    }
    void TearDown() override {
        // The owner may already have been destroyed during the test.
        if (IsWindow(owner_)) DestroyWindow(owner_);
        g_script = nullptr;
    }
    INT_PTR Run(const DialogLayout& layout, Script& script) {
        // The template bytes are a local, which is enough because the modal call returns only when
        // the dialog has ended.
        TemplateBytes bytes(layout);
        return DialogBoxIndirectParamW(nullptr, bytes.Get(), owner_, ScriptProc, reinterpret_cast<LPARAM>(&script));
    }

    HWND owner_ = nullptr;
};

// units * base / divisor, rounded to the nearest integer. For 93 units, base 7 and divisor 4 the
// exact value is 162.75, and (1302 + 4) / 8 gives 163.
int Scale(int units, int base, int divisor) { return (2 * units * base + divisor) / (2 * divisor); }

// Dialog base units as the platform defines them: the mean width of the 52 Latin letters, rounded,
// and the font's cell height.
SIZE BaseUnitsOf(HWND window, int points, const char16_t* face) {
    LOGFONTW lf{};
    // Points to pixels at 96 per inch, rounded: 8 points give 804 / 72 = 11. The minus sign asks
    // for that character height rather than a cell height.
    lf.lfHeight = -((points * 96 + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    // Copies at most LF_FACESIZE - 1 characters into a zeroed array, so the name stays terminated.
    std::u16string(face).copy(lf.lfFaceName, LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&lf);
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE letters{};
    const char16_t* alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    GetTextExtentPoint32W(dc, alphabet, 52, &letters);
    // The font must be out of the device context before it is deleted.
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    DeleteObject(font);
    // Dividing by 26 gives twice the mean width of the 52 letters, and adding 1 before halving
    // rounds it. A total of 390 gives 15, then 8.
    return SIZE{(letters.cx / 26 + 1) / 2, tm.tmHeight};
}

TEST_F(DialogBoxTest, DialogUnitsBecomePixelsThroughTheTemplateFont) {
    SIZE previous{0, 0};
    for (WORD points : {8, 12}) {
        SCOPED_TRACE(points);
        const SIZE base = BaseUnitsOf(owner_, points, u"System");
        ASSERT_GT(base.cx, 0);
        ASSERT_GT(base.cy, 0);
        DialogLayout layout;
        layout.pointSize = points;
        layout.items.push_back(ControlLayout{WS_CHILD | WS_VISIBLE, 11, 17, 93, 33, 100, {}, u"text"});
        RECT dialogRect{}, itemRect{}, dialogWindow{};
        Script script;
        script.init = [&](HWND dlg) {
            GetClientRect(dlg, &dialogRect);
            GetWindowRect(dlg, &dialogWindow);
            GetWindowRect(GetDlgItem(dlg, 100), &itemRect);
            // The rectangles are already measured, so the dialog can end without running its loop.
            EndDialog(dlg, IDOK);
        };
        ASSERT_EQ(Run(layout, script), IDOK);
        // The layout does not set its own size here, so 140 by 65 units are the DialogLayout
        // defaults. Horizontal units are quarters of the base width, vertical ones eighths of the
        // base height.
        EXPECT_EQ(dialogRect.right - dialogRect.left, Scale(140, base.cx, 4));
        EXPECT_EQ(dialogRect.bottom - dialogRect.top, Scale(65, base.cy, 8));
        // Measured from the window's corner, not the client area's, so this also needs a dialog
        // with no frame on the left or top.
        EXPECT_EQ(itemRect.left - dialogWindow.left, Scale(11, base.cx, 4));
        EXPECT_EQ(itemRect.top - dialogWindow.top, Scale(17, base.cy, 8));
        EXPECT_EQ(itemRect.right - itemRect.left, Scale(93, base.cx, 4));
        EXPECT_EQ(itemRect.bottom - itemRect.top, Scale(33, base.cy, 8));
        // A larger template font makes a larger dialog: the units are not the system font's.
        EXPECT_GT(base.cy, previous.cy);
        previous = base;
    }
}

TEST_F(DialogBoxTest, ShellInitialisationSizesAndGivesTheOkButton) {
    struct Case {
        const char* name;
        DWORD exStyle;
        DWORD flags;
        bool fullScreen;
        bool ok;
    };
    // The OK button may come from the extended style or from SHIDIF_DONEBUTTON; either is enough.
    // Full size comes only from its own flag.
    const Case cases[] = {
        {"about box", WS_EX_CAPTIONOKBTN, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN, true, true},
        {"full screen only", 0, SHIDIF_SIZEDLGFULLSCREEN, true, false},
        {"done button only", 0, SHIDIF_DONEBUTTON, false, true},
        {"caption ok style", WS_EX_CAPTIONOKBTN, 0, false, true},
        {"input panel down only", 0, SHIDIF_SIPDOWN, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogLayout layout;
        layout.exStyle = c.exStyle;
        // Much smaller than the screen, so a dialog that was not resized cannot pass for a
        // full-screen one.
        layout.cx = 40;
        layout.cy = 20;
        RECT rect{};
        bool okShown = false;
        Script script;
        script.init = [&](HWND dlg) {
            SHINITDLGINFO info{};
            // The mask marks dwFlags as the member that holds a value.
            info.dwMask = SHIDIM_FLAGS;
            info.hDlg = dlg;
            info.dwFlags = c.flags;
            EXPECT_TRUE(SHInitDialog(&info));
        };
        // Read once the loop is running, after the shell call in `init` has taken effect.
        script.act = [&](HWND dlg) {
            GetWindowRect(dlg, &rect);
            okShown = skv::testing::NavigationBarOkShown(dlg);
            EndDialog(dlg, IDOK);
        };
        ASSERT_EQ(Run(layout, script), IDOK);
        if (c.fullScreen) {
            EXPECT_EQ(rect.left, 0);
            // Full screen still leaves the navigation bar uncovered at the top.
            EXPECT_EQ(rect.top, kNavigationBarHeight);
            EXPECT_EQ(rect.right, kScreenWidth);
            EXPECT_EQ(rect.bottom, kScreenHeight);
        } else {
            EXPECT_LT(rect.right - rect.left, kScreenWidth);
        }
        EXPECT_EQ(okShown, c.ok);
    }
}

TEST(ShellInitialisation, RefusesWhatItCannotUse) {
    EXPECT_FALSE(SHInitDialog(nullptr));
    SHINITDLGINFO info{};
    info.dwMask = SHIDIM_FLAGS;
    // The flags are valid, but hDlg is null, so there is no window to size.
    info.dwFlags = SHIDIF_SIZEDLGFULLSCREEN;
    EXPECT_FALSE(SHInitDialog(&info));  // no dialog
}

TEST_F(DialogBoxTest, KeysTheOkButtonAndCloseGiveTheirCommands) {
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        INT_PTR result;
    };
    const Case cases[] = {
        {"enter", [](HWND) { skv::testing::TypeKey(VK_RETURN); }, IDOK},
        {"navigation ok", [](HWND) { EXPECT_TRUE(skv::testing::PressNavigationBarOk()); }, IDOK},
        {"escape", [](HWND) { skv::testing::TypeKey(VK_ESCAPE); }, IDCANCEL},
        {"close", [](HWND dlg) { SendMessageW(dlg, WM_CLOSE, 0, 0); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogLayout layout;
        layout.exStyle = WS_EX_CAPTIONOKBTN;
        Script script;
        script.act = c.act;
        EXPECT_EQ(Run(layout, script), c.result);
        // Exactly one command, with the same id as the result. A key that was handled twice would
        // add a second entry.
        EXPECT_EQ(script.commands, std::vector<WORD>{static_cast<WORD>(c.result)});
        EXPECT_TRUE(g_ownerKeys.empty());
    }
}

TEST_F(DialogBoxTest, ProcedureThatIgnoresCancelStaysOpen) {
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
    };
    const Case cases[] = {
        {"escape", [](HWND) { skv::testing::TypeKey(VK_ESCAPE); }},
        {"close", [](HWND dlg) { SendMessageW(dlg, WM_CLOSE, 0, 0); }},
        {"cancel command", [](HWND dlg) { SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.ignoreCancel = true;
        script.act = c.act;
        // A dialog that closed by itself on the cancel would not return kStayedOpen, because only
        // the check message posted after it ends with that value.
        EXPECT_EQ(Run(DialogLayout{}, script), kStayedOpen);
        EXPECT_EQ(script.commands, std::vector<WORD>{IDCANCEL});
    }
}

TEST_F(DialogBoxTest, OwnerIsDisabledWhileTheDialogRunsAndGetsNoKeys) {
    // Both start as true, so a callback that never ran fails the test instead of passing it.
    bool enabledDuringInit = true, enabledWhileOpen = true;
    HWND foregroundWhileOpen = nullptr;
    Script script;
    script.init = [&](HWND) { enabledDuringInit = IsWindowEnabled(owner_); };
    script.act = [&](HWND dlg) {
        enabledWhileOpen = IsWindowEnabled(owner_);
        foregroundWhileOpen = GetForegroundWindow();
        // A letter the dialog has no use for, then Enter, which ends it with IDOK. Neither may
        // show up in g_ownerKeys.
        skv::testing::TypeKey('A');
        skv::testing::TypeKey(VK_RETURN);
        (void)dlg;
    };
    EXPECT_EQ(Run(DialogLayout{}, script), IDOK);
    EXPECT_FALSE(enabledDuringInit);
    EXPECT_FALSE(enabledWhileOpen);
    EXPECT_EQ(foregroundWhileOpen, script.dialog);
    EXPECT_TRUE(g_ownerKeys.empty());
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_FALSE(IsWindow(script.dialog));
    EXPECT_EQ(GetForegroundWindow(), owner_);

    // An owner that was disabled before stays so.
    EnableWindow(owner_, FALSE);
    Script again;
    again.act = [](HWND dlg) { EndDialog(dlg, IDOK); };
    EXPECT_EQ(Run(DialogLayout{}, again), IDOK);
    EXPECT_FALSE(IsWindowEnabled(owner_));
}

TEST_F(DialogBoxTest, InitDialogCarriesTheParameterAndEndDialogItsResult) {
    Script script;
    // Not a command id, so the value can only have come from this EndDialog call.
    script.act = [](HWND dlg) { EndDialog(dlg, 4242); };
    EXPECT_EQ(Run(DialogLayout{}, script), 4242);
    EXPECT_EQ(script.initParam, reinterpret_cast<LPARAM>(&script));

    // Ended inside WM_INITDIALOG: the dialog returns without running its loop.
    Script early;
    bool acted = false;
    early.init = [](HWND dlg) { EndDialog(dlg, 9); };
    // ScriptProc still posts WM_ACT after `init` has ended the dialog, but no loop runs to deliver
    // it, so the flag stays false.
    early.act = [&](HWND) { acted = true; };
    EXPECT_EQ(Run(DialogLayout{}, early), 9);
    EXPECT_FALSE(acted);

    EXPECT_FALSE(EndDialog(owner_, 1));  // not a dialog
    EXPECT_FALSE(EndDialog(early.dialog, 1));  // gone
}

TEST_F(DialogBoxTest, ControlsAreNamedByOrdinalOrClassName) {
    DialogLayout layout;
    // An empty class name makes the template name the control's class by ordinal; the next item
    // spells out u"static" instead.
    layout.items.push_back(ControlLayout{WS_CHILD | WS_VISIBLE, 40, 10, 70, 8, 201, {}, u"by ordinal"});
    layout.items.push_back(ControlLayout{WS_CHILD | WS_VISIBLE, 40, 25, 70, 8, 202, u"static", u"by name"});
    layout.items.push_back(ControlLayout{WS_CHILD | WS_VISIBLE | SS_ICON, 11, 17, 20, 20, 203, {}, {}, 101});
    std::u16string first, second;
    HWND icon = nullptr;
    Script script;
    script.init = [&](HWND dlg) {
        WCHAR buffer[32];
        GetDlgItemTextW(dlg, 201, buffer, 32);
        first = buffer;
        GetDlgItemTextW(dlg, 202, buffer, 32);
        second = buffer;
        icon = GetDlgItem(dlg, 203);
        EndDialog(dlg, IDOK);
    };
    ASSERT_EQ(Run(layout, script), IDOK);
    EXPECT_EQ(first, u"by ordinal");
    EXPECT_EQ(second, u"by name");
    // Only the presence of the icon control is checked, not the picture in it.
    EXPECT_NE(icon, nullptr);
}

TEST_F(DialogBoxTest, FailsCleanlyOnWhatItCannotMake) {
    bool called = false;
    // Uses its own procedure instead of ScriptProc. It sets the caller's flag through lParam if
    // WM_INITDIALOG ever arrives.
    auto proc = [](HWND, UINT message, WPARAM, LPARAM lParam) -> INT_PTR {
        if (message == WM_INITDIALOG) *reinterpret_cast<bool*>(lParam) = true;
        return FALSE;
    };
    DialogLayout unknown;
    // One control of an unregistered class is enough to make the whole dialog fail with -1.
    unknown.items.push_back(ControlLayout{WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 1, u"NoSuchClass", u"x"});
    TemplateBytes bytes(unknown);
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes.Get(), owner_, proc, reinterpret_cast<LPARAM>(&called)), -1);
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, owner_, proc, reinterpret_cast<LPARAM>(&called)), -1);
    EXPECT_FALSE(called);
    // A failed call must not leave the owner disabled.
    EXPECT_TRUE(IsWindowEnabled(owner_));
}

// The test sets g_labelBrush before each run. ColourProc leaves the brush and text colour it got
// back in the other two.
HBRUSH g_labelBrush = nullptr;
HBRUSH g_answered = nullptr;
COLORREF g_textColour = 0;

INT_PTR CALLBACK ColourProc(HWND dlg, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            PostMessageW(dlg, WM_ACT, 0, 0);
            return TRUE;
        case WM_CTLCOLORSTATIC:
            // FALSE means the procedure did not handle the message, which leaves the colours to
            // the dialog's default.
            if (!g_labelBrush) return FALSE;
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 255, 0));
            // For the WM_CTLCOLOR messages a dialog procedure returns the brush itself as its
            // result, not TRUE.
            return reinterpret_cast<INT_PTR>(g_labelBrush);
        case WM_ACT: {
            HWND label = GetDlgItem(dlg, 300);
            HDC dc = GetDC(label);
            // A colour that neither case expects, so the check fails if nobody sets the text
            // colour.
            SetTextColor(dc, RGB(1, 2, 3));
            // Sent straight to the dialog rather than waiting for a paint, so the answer is at
            // hand in the next lines.
            g_answered = reinterpret_cast<HBRUSH>(
                SendMessageW(dlg, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label)));
            g_textColour = GetTextColor(dc);
            ReleaseDC(label, dc);
            EndDialog(dlg, IDOK);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

TEST_F(DialogBoxTest, ProcedureAnswerOrTheDialogDefault) {
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    struct Case {
        const char* name;
        HBRUSH procBrush;
        HBRUSH answered;
        COLORREF text;
    };
    const Case cases[] = {
        {"procedure's colours", red, red, RGB(0, 255, 0)},
        {"dialog's default colours", nullptr, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)), RGB(0, 0, 0)},
    };
    DialogLayout layout;
    layout.items.push_back(ControlLayout{WS_CHILD | WS_VISIBLE, 10, 10, 40, 8, 300, {}, u"label"});
    TemplateBytes bytes(layout);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_labelBrush = c.procBrush;
        EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes.Get(), owner_, ColourProc, 0), IDOK);
        EXPECT_EQ(g_answered, c.answered);
        EXPECT_EQ(g_textColour, c.text);
    }
    // Cleared first, so that the global does not keep a handle to a deleted brush.
    g_labelBrush = nullptr;
    DeleteObject(red);
}

TEST_F(DialogBoxTest, InitDialogTrueGivesTheFirstTabStopTheFocus) {
    DialogLayout layout;
    // Has no WS_TABSTOP, so the first tab stop is the second control, 402. Focus on 401 can then
    // only come from the explicit SetFocus below.
    layout.items.push_back(ControlLayout{WS_CHILD | WS_VISIBLE, 10, 10, 40, 8, 401, {}, u"plain"});
    layout.items.push_back(ControlLayout{WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 20, 40, 8, 402, {}, u"tab stop"});
    for (bool defaultFocus : {true, false}) {
        SCOPED_TRACE(defaultFocus ? "TRUE" : "FALSE");
        int focus = 0;
        Script script;
        script.initReturnsTrue = defaultFocus;
        // A procedure answering FALSE has placed the focus itself.
        script.init = [&](HWND dlg) {
            if (!defaultFocus) SetFocus(GetDlgItem(dlg, 401));
        };
        script.act = [&](HWND dlg) {
            // Asked once the loop is running, when the initial focus has been settled either way.
            focus = GetDlgCtrlID(GetFocus());
            EndDialog(dlg, IDOK);
        };
        ASSERT_EQ(Run(layout, script), IDOK);
        EXPECT_EQ(focus, defaultFocus ? 402 : 401);
    }
}

TEST(ShellActivation, KeepsTheRecordConsistent) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"ActivationTest";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, u"ActivationTest", u"A", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    SHACTIVATEINFO info{};
    // The size has to be filled in before the first call, since the calls refuse a record whose
    // size does not match.
    info.cbSize = sizeof info;

    EXPECT_TRUE(SHHandleWMActivate(hwnd, WA_ACTIVE, 0, &info, 0));
    EXPECT_EQ(info.fActive, 1u);
    EXPECT_EQ(info.fSipUp, 0u);
    // Deactivation clears fActive and leaves this window as the last focus, while cbSize has to
    // survive the update.
    EXPECT_TRUE(SHHandleWMActivate(hwnd, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd), &info, 0));
    EXPECT_EQ(info.fActive, 0u);
    EXPECT_EQ(static_cast<HWND>(info.hwndLastFocus), hwnd);
    EXPECT_EQ(info.cbSize, sizeof info);
    EXPECT_TRUE(SHHandleWMSettingChange(hwnd, 0, 0, &info));
    EXPECT_EQ(info.fSipUp, 0u);

    // A record of the wrong size is left alone.
    SHACTIVATEINFO wrong{};
    wrong.cbSize = 8;
    // Set to 1 because a handled WA_INACTIVE would clear it, so a value still at 1 shows the
    // record was not written.
    wrong.fActive = 1;
    EXPECT_FALSE(SHHandleWMActivate(hwnd, WA_INACTIVE, 0, &wrong, 0));
    EXPECT_FALSE(SHHandleWMSettingChange(hwnd, 0, 0, &wrong));
    EXPECT_EQ(wrong.fActive, 1u);
    EXPECT_FALSE(SHHandleWMActivate(hwnd, WA_ACTIVE, 0, nullptr, 0));
    DestroyWindow(hwnd);
}

}  // namespace
