// The receiver link: the serial port and the reader thread.
#pragma once

#include <atomic>

#include "platform.h"

extern LPCWSTR g_portName;
// Shared by the UI thread and the reader thread without a lock, hence atomic.
extern std::atomic<HANDLE> g_hPort;
extern HWND g_hMainWnd;
extern std::atomic<int> g_stopReader;

int OpenReceiverPort(HWND hwnd);
DWORD ReaderThread(LPVOID parameter);
void StopReceiver();
