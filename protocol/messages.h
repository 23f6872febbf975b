// The reader thread's messages to the main window. Each is sent, never posted: the packet
// buffer that wParam points to lives on the reader thread and stays valid only until the send
// returns.
#pragma once

#include "platform.h"

// wParam: const PrimaryTimingPacket* (protocol/packets.h); lParam 0.
#define WM_PRIMARY_TIMING (WM_USER + 0)
// wParam: const SupplementalTimingPacket* (protocol/packets.h); lParam 0.
#define WM_SUPPLEMENTAL_TIMING (WM_USER + 1)
// A read of the line ended without a byte; wParam and lParam 0.
#define WM_NO_CONTACT (WM_USER + 2)
