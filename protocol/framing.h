// The line's framing apart from the framer that undoes it: its control bytes, and where in the
// line's stream a packet began, which decoding asks before it changes the packet's bytes.
#pragma once

#include "platform.h"

#define DLE 0x10
#define ETX 0x03

// Every byte handed to a framer so far, counted as the line delivered them. Reader thread only.
extern ULONGLONG g_framedBytes;

// The count of line bytes before the packet that has just been completed, whose undoubled
// bytes are given: where its opening DLE lies in the line's stream.
ULONGLONG FramedPacketStart(const BYTE* packet, UINT length);
