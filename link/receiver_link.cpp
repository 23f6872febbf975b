#include "link/link.h"

int OpenReceiverPort(HWND hwnd) {
    g_hMainWnd = hwnd;
    return 0;
}

DWORD ReaderThread(LPVOID) { return 0; }

void StopReceiver() { g_stopReader.store(1, std::memory_order_relaxed); }
