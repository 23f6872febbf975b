// The two views that fill the label panel from decoded packets.
#pragma once

#include "platform.h"
#include "protocol/packets.h"

void ShowPrimaryTiming(HWND hwnd, const PrimaryTimingPacket* packet);
void ShowSupplementalTiming(HWND hwnd, const SupplementalTimingPacket* packet);
// The colour the oscillator view gives a discipline mode's name.
COLORREF DisciplineModeColor(int mode);
