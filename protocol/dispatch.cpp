/*
 * Tests a packet for two readable bytes, then identifier, subcode and exact length, and only then
 * casts the caller's buffer to a record, so decoding happens in place. Each refusal formats its
 * line into the shared g_diagnosticText, writes it out and then publishes an RS_IGNORED state.
 */
#include "protocol/dispatch.h"

#include "protocol/decode.h"
#include "protocol/diagnostics.h"
#include "protocol/packets.h"

// Counted out of the process; the diagnostic line stays the record of which packet it was.
static void NoteIgnoredPacket() {
    RECEIVERSTATE state = {};
    state.uKind = RS_IGNORED;
    PublishReceiverState(&state);
}

int CheckPacketLength(int expected, int got) {
    // A mismatch is fully reported here, so callers just skip decoding; reporting it again would
    // count the packet twice.
    if (expected == got) return 1;
    wsprintfW(g_diagnosticText, u"Error: incorrect packet length.  Expected %d, got %d\n", expected, got);
    OutputDebugStringW(g_diagnosticText);
    NoteIgnoredPacket();
    return 0;
}

void ProcessPacket(BYTE* buffer, UINT length) {
    int got = static_cast<int>(length);
    // Must precede the reads of buffer[0] and buffer[1]: the framer can deliver length 0, as when
    // DLE DLE ETX arrives while hunting.
    if (length < 2) {
        wsprintfW(g_diagnosticText, u"ProcessPacket: Unable to read packet type, only %d bytes received", got);
        OutputDebugStringW(g_diagnosticText);
        NoteIgnoredPacket();
        return;
    }
    if (buffer[0] != PACKET_ID_TIMING) {
        wsprintfW(g_diagnosticText, u"ProcessPacket: Ignoring packet 0x%2x (length %d)\n", static_cast<int>(buffer[0]), got);
        OutputDebugStringW(g_diagnosticText);
        NoteIgnoredPacket();
        return;
    }
    switch (buffer[1]) {
    case PACKET_SUBCODE_PRIMARY_TIMING:
        // The framer resets only its length, so a short packet would be decoded with an earlier
        // packet's bytes in its tail.
        if (CheckPacketLength(PRIMARY_TIMING_LENGTH, got))
            DecodePrimaryTiming(reinterpret_cast<PrimaryTimingPacket*>(buffer));
        break;
    case PACKET_SUBCODE_SUPPLEMENTAL_TIMING:
        if (CheckPacketLength(SUPPLEMENTAL_TIMING_LENGTH, got))
            DecodeSupplementalTiming(reinterpret_cast<SupplementalTimingPacket*>(buffer));
        break;
    default:
        wsprintfW(g_diagnosticText, u"ProcessPacket: Ignoring packet 0x8f-%2x (length %d)\n", static_cast<int>(buffer[1]), got);
        OutputDebugStringW(g_diagnosticText);
        NoteIgnoredPacket();
        break;
    }
}
