// The application shell: start-up, the main window and the About box.
#pragma once

#include "platform.h"

extern SHACTIVATEINFO g_activateInfo;

BOOL SetUpMainWindow(HINSTANCE hInstance, int nCmdShow);
ATOM RegisterMainClass(HINSTANCE hInstance, LPCWSTR className);
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void OnWindowPosChanged(HWND hwnd, const WINDOWPOS* pos);
// The state shown, handed to the platform for metrics and --status.
struct PrimaryTimingPacket;
struct SupplementalTimingPacket;
void PublishPrimaryTiming(const PrimaryTimingPacket* packet);
void PublishSupplementalTiming(const SupplementalTimingPacket* packet);
void PublishNoContact();
void PublishDisciplineModes();
INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
