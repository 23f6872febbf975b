/*
 * Starting state of the link: no port, no window, and the reader free to loop.
 */
#include "link/link.h"

LPCWSTR g_portName = u"COM1:";
std::atomic<HANDLE> g_hPort{nullptr};
HWND g_hMainWnd = nullptr;
std::atomic<int> g_stopReader{0};
