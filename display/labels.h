// The label panel: palette, fonts, the label table and the operations all display code uses.
#pragma once

#include "platform.h"

// Text colours (0x00BBGGRR).
constexpr COLORREF COLOR_WHITE = 0x00FFFFFF;
constexpr COLORREF COLOR_CYAN = 0x00FFFF00;
constexpr COLORREF COLOR_GREEN = 0x0000FF00;
constexpr COLORREF COLOR_YELLOW = 0x0000FFFF;
constexpr COLORREF COLOR_RED = 0x000000FF;
constexpr COLORREF COLOR_BLACK = 0x00000000;

// A label's id is its row in g_labels plus one, and its child-window id.
enum LabelId : int {
    LBL_HOURS = 1,
    LBL_COLON1,
    LBL_MINUTES,
    LBL_COLON2,
    LBL_SECONDS,
    LBL_DATE,
    LBL_DISCIPLINE_MODE,
    LBL_DISCIPLINE_ACTIVITY,
    LBL_GPS_STATUS,
    LBL_PPS_CAPTION,
    LBL_PPS_OFFSET,
    LBL_10MHZ_CAPTION,
    LBL_10MHZ_OFFSET,
    LBL_DAC_CAPTION,
    LBL_DAC_VOLTAGE,
    LBL_TEMP_CAPTION,
    LBL_TEMPERATURE,
    LBL_CRIT_CAPTION,
    LBL_CRITICAL_ALARMS,
    LBL_MINOR_CAPTION,
    LBL_MINOR_ALARMS,
};
constexpr int LABEL_COUNT = LBL_MINOR_ALARMS;

struct LabelSpec {
    LONG x;
    LONG y;
    LONG width;
    LONG height;
    DWORD style;
    COLORREF color;  // current text colour; changed at run time for a few labels
    HFONT font;
    LPCWSTR text;    // initial text; empty marks a value label
};

extern HFONT FontClock;
extern HFONT FontStatus;
extern HFONT FontCaption;
extern HFONT FontValue;
extern HBRUSH g_hBlackBrush;
extern LabelSpec g_labels[LABEL_COUNT];
// The program's instance, kept by SetUpMainWindow before any window exists: the labels' too.
extern HINSTANCE g_hAppInstance;

void CreateLabels(HWND hwnd);
HBRUSH OnCtlColorStatic(HWND hwnd, HDC hdc, HWND control);
void SetLabelText(HWND hwnd, int id, LPCWSTR text);
void SetLabelTextAndColor(HWND hwnd, int id, LPCWSTR text, COLORREF color);
void ShowNoContact(HWND hwnd);
