// The handheld shell: navigation bar, full-screen dialogs, activation bookkeeping.
#pragma once

#include "platform/types.h"

#define SHIDIM_FLAGS 0x0001

#define SHIDIF_DONEBUTTON 0x0001
#define SHIDIF_SIZEDLG 0x0002
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004
#define SHIDIF_SIPDOWN 0x0008
#define SHIDIF_FULLSCREENNOMENUBAR 0x0010
#define SHIDIF_EMPTYMENU 0x0020

// dwFlags counts only when dwMask holds SHIDIM_FLAGS. The window is kept as HWND32 so that the
// record stays 12 bytes where pointers are wider.
struct SHINITDLGINFO {
    DWORD dwMask;
    HWND32 hDlg;
    DWORD dwFlags;
};
static_assert(sizeof(SHINITDLGINFO) == 12);
using PSHINITDLGINFO = SHINITDLGINFO*;

// The record carries state from one message to the next, so a window keeps one and passes the same
// one to both handlers below.
struct SHACTIVATEINFO {
    DWORD cbSize;
    HWND32 hwndLastFocus;
    UINT fSipUp : 1;
    UINT fSipOnDeactivation : 1;
    UINT fActive : 1;
    UINT fReserved : 29;
};
static_assert(sizeof(SHACTIVATEINFO) == 12);
using PSHACTIVATEINFO = SHACTIVATEINFO*;

BOOL SHInitDialog(PSHINITDLGINFO info);
BOOL SHHandleWMActivate(HWND hwnd, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info, DWORD flags);
BOOL SHHandleWMSettingChange(HWND hwnd, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info);

// The screen and its parts, in pixels.
constexpr int kScreenWidth = 240;
// The navigation bar takes 26 of these rows, which leaves 294.
constexpr int kScreenHeight = 320;
constexpr int kNavigationBarHeight = 26;
