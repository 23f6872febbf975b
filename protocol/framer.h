// Cuts the receiver's DLE/ETX-framed byte stream into packets and undoubles DLEs. The reader
// thread owns one framer; each complete packet goes to ProcessPacket before the next byte.
#pragma once

#include "platform.h"

#define DLE 0x10
#define ETX 0x03
#define PACKET_BUFFER_SIZE 256

enum FramerState {
    Hunting = 0,   // outside a packet, waiting for a DLE
    InPacket = 1,  // storing bytes
    AfterDle = 2,  // the last byte was a DLE; the next one says what it meant
};

struct PacketFramer {
    FramerState state = Hunting;
    BYTE buffer[PACKET_BUFFER_SIZE];  // identifier first, DLEs undoubled; only length bytes are valid
    UINT length = 0;
};

// Every byte handed to a framer so far, counted as the line delivered them. Reader thread only.
extern ULONGLONG g_framedBytes;

void ResetFramer(PacketFramer* framer);

// The count of line bytes before the packet that has just been completed, whose undoubled
// bytes are given: where its opening DLE lies in the line's stream.
ULONGLONG FramedPacketStart(const BYTE* packet, UINT length);

// One step of the transition table for one received byte.
void FeedFramer(PacketFramer* framer, BYTE byte);

// The same steps for every byte of one read, in order. Runs of ordinary bytes inside a packet
// are found with memchr and stored with one memcpy: still each byte stored once, at a fraction
// of the per-byte cost.
void FeedFramerBytes(PacketFramer* framer, const BYTE* bytes, DWORD count);
