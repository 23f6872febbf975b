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

void ResetFramer(PacketFramer* framer);

// The steps other than storing an ordinary byte: DLEs, packet ends, a full buffer, hunting.
void FeedFramerControl(PacketFramer* framer, BYTE byte);

// Runs for every byte received, so the common step, storing one byte of a packet, is inline.
inline void FeedFramer(PacketFramer* framer, BYTE byte) {
    if (framer->state == InPacket && byte != DLE && framer->length < PACKET_BUFFER_SIZE) {
        framer->buffer[framer->length++] = byte;
        return;
    }
    FeedFramerControl(framer, byte);
}

// The same steps for every byte of one read, in order; runs of ordinary bytes are stored with
// the length held in a register rather than read back from the framer for each byte.
void FeedFramerBytes(PacketFramer* framer, const BYTE* bytes, DWORD count);
