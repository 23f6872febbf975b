#include "protocol/framer.h"

#include <cstring>

#include "protocol/diagnostics.h"
#include "protocol/dispatch.h"

void ResetFramer(PacketFramer* framer) {
    framer->state = Hunting;
    framer->length = 0;
}

static void StoreByte(PacketFramer* framer, BYTE byte) {
    if (framer->length < PACKET_BUFFER_SIZE) {
        framer->buffer[framer->length++] = byte;
        framer->state = InPacket;
        return;
    }
    // Nothing of an oversized packet is handed on; the rest of it is read while hunting.
    wsprintfW(g_diagnosticText, u"ERROR: packet exceeded buffer length\n");
    OutputDebugStringW(g_diagnosticText);
    ResetFramer(framer);
}

void FeedFramer(PacketFramer* framer, BYTE byte) {
    ++g_framedBytes;
    switch (framer->state) {
    case Hunting:
        if (byte == DLE) framer->state = InPacket;
        break;
    case InPacket:
        if (byte == DLE)
            framer->state = AfterDle;
        else
            StoreByte(framer, byte);
        break;
    case AfterDle:
        if (byte == ETX) {
            ProcessPacket(framer->buffer, framer->length);
            ResetFramer(framer);
        } else if (byte == DLE) {
            StoreByte(framer, DLE);
        } else {
            // DLE and an ordinary byte open a packet: this is how a framer that joined the
            // stream mid-packet falls into step.
            framer->length = 0;
            StoreByte(framer, byte);
        }
        break;
    }
}

void FeedFramerBytes(PacketFramer* framer, const BYTE* bytes, DWORD count) {
    const BYTE* end = bytes + count;
    while (bytes != end) {
        if (framer->state == InPacket) {
            const void* dle = std::memchr(bytes, DLE, static_cast<std::size_t>(end - bytes));
            const BYTE* runEnd = dle ? static_cast<const BYTE*>(dle) : end;
            std::size_t room = PACKET_BUFFER_SIZE - framer->length;
            std::size_t run = static_cast<std::size_t>(runEnd - bytes);
            if (run > room) run = room;  // the byte after a full buffer goes through the table
            std::memcpy(framer->buffer + framer->length, bytes, run);
            framer->length += static_cast<UINT>(run);
            g_framedBytes += run;
            bytes += run;
            if (bytes == end) break;
        }
        FeedFramer(framer, *bytes++);
    }
}
