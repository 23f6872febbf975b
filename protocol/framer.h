// Cuts the receiver's DLE/ETX-framed byte stream into packets and undoubles DLEs. The reader
// thread owns one framer; each complete packet goes to ProcessPacket before the next byte.
#pragma once

#include "platform.h"
#include "protocol/framing.h"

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

void ResetFramer(PacketFramer* framer);

// One step of the transition table for one received byte.
void FeedFramer(PacketFramer* framer, BYTE byte);

// The same steps for every byte of one read, in order. Runs of ordinary bytes inside a packet
// are found with memchr and stored with one memcpy: still each byte stored once, at a fraction
// of the per-byte cost.
void FeedFramerBytes(PacketFramer* framer, const BYTE* bytes, DWORD count);
