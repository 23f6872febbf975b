/*
 * Creates the panel's STATIC child windows from one table and updates their text and colour. A
 * table row also holds its label's current colour: the setters write it there, and
 * OnCtlColorStatic reads it back whenever the control paints. Labels are found by id, so
 * CreateLabels must run before a text is set.
 */
#include "display/labels.h"

static HFONT CreateLabelFont(LONG height, LONG weight) {
    LOGFONTW font = {};
    // A positive height is a cell height, so a 50-high font fits the 50-high clock labels; a
    // negative one would mean character height.
    font.lfHeight = height;
    font.lfWeight = weight;
    font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
    return CreateFontIndirectW(&font);
}

// Definition order is initialisation order: the table takes the font handles, so it comes last.
HFONT FontClock = CreateLabelFont(50, FW_BOLD);
HFONT FontStatus = CreateLabelFont(20, FW_BOLD);
HFONT FontCaption = CreateLabelFont(15, FW_BOLD);
HFONT FontValue = CreateLabelFont(15, FW_NORMAL);
HBRUSH g_hBlackBrush = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));

// The clock's five labels abut: 27+52=79, then 94, 146, 161 and an end at 213, which leaves 27 on
// both sides of a 240-wide row.
LabelSpec g_labels[LABEL_COUNT] = {
    {27, 0, 52, 50, SS_CENTER, COLOR_WHITE, FontClock, u""},
    {79, 0, 15, 50, SS_CENTER, COLOR_WHITE, FontClock, u":"},
    {94, 0, 52, 50, SS_CENTER, COLOR_WHITE, FontClock, u""},
    {146, 0, 15, 50, SS_CENTER, COLOR_WHITE, FontClock, u":"},
    {161, 0, 52, 50, SS_CENTER, COLOR_WHITE, FontClock, u""},
    {0, 50, 240, 20, SS_CENTER, COLOR_WHITE, FontStatus, u""},
    {0, 80, 240, 20, SS_CENTER, COLOR_WHITE, FontStatus, u""},
    {0, 100, 240, 20, SS_CENTER, COLOR_WHITE, FontStatus, u""},
    {0, 120, 240, 20, SS_CENTER, COLOR_WHITE, FontStatus, u""},
    {50, 160, 50, 20, SS_LEFT, COLOR_CYAN, FontCaption, u"PPS:"},
    {100, 160, 100, 20, SS_LEFT, COLOR_WHITE, FontValue, u""},
    {50, 180, 50, 20, SS_LEFT, COLOR_CYAN, FontCaption, u"10Mhz:"},
    {100, 180, 100, 20, SS_LEFT, COLOR_WHITE, FontValue, u""},
    {50, 200, 50, 20, SS_LEFT, COLOR_CYAN, FontCaption, u"DAC:"},
    {100, 200, 100, 20, SS_LEFT, COLOR_WHITE, FontValue, u""},
    {50, 220, 50, 20, SS_LEFT, COLOR_CYAN, FontCaption, u"Temp:"},
    {100, 220, 100, 20, SS_LEFT, COLOR_WHITE, FontValue, u""},
    {50, 240, 50, 20, SS_LEFT, COLOR_CYAN, FontCaption, u"Crit:"},
    {100, 240, 100, 20, SS_LEFT, COLOR_WHITE, FontValue, u""},
    {50, 260, 50, 20, SS_LEFT, COLOR_CYAN, FontCaption, u"Minor:"},
    {100, 260, 100, 20, SS_LEFT, COLOR_WHITE, FontValue, u""},
};

// Judges by the table's initial text, which later updates leave alone, so the answer holds after a
// value has been shown.
static bool IsValueLabel(const LabelSpec& row) { return row.text == NULL || row.text[0] == 0; }

void CreateLabels(HWND hwnd) {
    for (int id = 1; id <= LABEL_COUNT; ++id) {
        const LabelSpec& row = g_labels[id - 1];
        HWND label = CreateWindowExW(0, u"STATIC", row.text, row.style | WS_CHILD | WS_VISIBLE, row.x, row.y,
                                     row.width, row.height, hwnd,
                                     reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), g_hAppInstance, NULL);
        // The control uses the font without owning it, so the handle must outlive the label.
        SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(row.font), FALSE);
    }
    ShowNoContact(hwnd);
}

HBRUSH OnCtlColorStatic(HWND, HDC hdc, HWND control) {
    int id = GetDlgCtrlID(control);
    // The range check guards the table index; a static control with another id gets only the black
    // brush.
    if (id >= 1 && id <= LABEL_COUNT) {
        SetBkColor(hdc, COLOR_BLACK);
        SetTextColor(hdc, g_labels[id - 1].color);
    }
    return g_hBlackBrush;
}

void SetLabelText(HWND hwnd, int id, LPCWSTR text) {
    // A text over 127 characters is read back cut short, compares as different and is rewritten on
    // each call.
    WCHAR current[128];
    // An empty label is always written again, so a colour change on it always repaints.
    if (GetDlgItemTextW(hwnd, id, current, 128) == 0 || lstrcmpW(text, current) != 0) SetDlgItemTextW(hwnd, id, text);
}

void SetLabelTextAndColor(HWND hwnd, int id, LPCWSTR text, COLORREF color) {
    // Stored first: the repaint that the new text causes must already see it.
    g_labels[id - 1].color = color;
    // With an unchanged, non-empty text nothing is repainted, and the new colour waits for the
    // next paint.
    SetLabelText(hwnd, id, text);
}

void ShowNoContact(HWND hwnd) {
    for (int id = 1; id <= LABEL_COUNT; ++id) {
        // Tested before the value check, which could otherwise blank the date line instead of
        // giving it the message.
        if (id == LBL_DATE) {
            SetDlgItemTextW(hwnd, id, u"No contact");
            g_labels[id - 1].color = COLOR_RED;
        } else if (IsValueLabel(g_labels[id - 1])) {
            SetDlgItemTextW(hwnd, id, u"");
        }
    }
}
