// The receiver's bytes down the whole road on one thread: the reader's framer call, dispatch,
// decoders, the main window procedure, views, labels and painting. The same bytes in reads of
// 1 to 256 bytes and one byte at a time must leave the same label texts, label colours and
// diagnostics. The reads are painted as the UI thread would paint them; the byte-by-byte run,
// which must end showing the same, is not painted again.
//
// Input: byte 0 seeds the read sizes, bytes 1 and 2 place one silent read (a read time-out)
// before that stream offset (0xFFFF: none), the rest is the stream.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "display/labels.h"
#include "link/link.h"
#include "platform_testing.h"
#include "protocol/framer.h"
#include "protocol/messages.h"

namespace {

struct Shown {
    std::array<std::u16string, LABEL_COUNT + 1> text;
    std::array<COLORREF, LABEL_COUNT + 1> color{};  // what each label paints with
    std::u16string diagnostics;
    bool operator==(const Shown&) const = default;
};

// The label table's colours change at run time: each run starts from the built-in ones.
LabelSpec g_pristine[LABEL_COUNT];
HWND g_labelWindows[LABEL_COUNT + 1];

HWND MainWindow() {
    static HWND hwnd = [] {
        std::memcpy(g_pristine, g_labels, sizeof g_labels);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = MainWndProc;
        wc.hbrBackground = g_hBlackBrush;
        wc.lpszClassName = u"StreamUnderFuzz";
        RegisterClassW(&wc);
        HWND created = CreateWindowExW(0, u"StreamUnderFuzz", u"Skelvorin", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                       CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, NULL, NULL);
        if (!created) std::abort();
        g_hMainWnd = created;
        for (int id = 1; id <= LABEL_COUNT; ++id) g_labelWindows[id] = GetDlgItem(created, id);
        return created;
    }();
    return hwnd;
}

// As the UI thread paints when it runs out of messages: each window with an update region, the
// labels under the main window among them.
void PaintPending(HWND hwnd) { UpdateWindow(hwnd); }

enum class Painting { Painted, Unpainted };

// Paints nothing: what the no-contact state changes goes with the run's own first paint.
void Begin(HWND hwnd, PacketFramer& framer) {
    std::memcpy(g_labels, g_pristine, sizeof g_labels);
    ResetFramer(&framer);
    SYSTEMTIME start{2024, 3, 2, 5, 12, 8, 0, 0};
    skv::testing::UseVirtualClock(start, true);
    SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
    skv::testing::TakeDebugOutput();
}

Shown End(HWND hwnd, Painting painting) {
    if (painting == Painting::Painted) {
        PaintPending(hwnd);
    } else {
        // Dropped unpainted, so that every run starts with only the no-contact state to paint.
        for (int id = 1; id <= LABEL_COUNT; ++id) ValidateRect(g_labelWindows[id], nullptr);
    }
    Shown shown;
    for (int id = 1; id <= LABEL_COUNT; ++id) {
        WCHAR text[128];
        GetWindowTextW(g_labelWindows[id], text, 128);
        shown.text[id] = text;
        shown.color[id] = g_labels[id - 1].color;
    }
    shown.diagnostics = skv::testing::TakeDebugOutput();
    return shown;
}

// What the reader thread does after a read that returned nothing.
void SilentRead(HWND hwnd, PacketFramer& framer) {
    ResetFramer(&framer);
    SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    std::uint32_t seed = data[0] * 2654435761u + 1;
    std::size_t silentAt = static_cast<std::size_t>(data[1]) << 8 | data[2];
    const std::uint8_t* stream = data + 3;
    const std::size_t length = size - 3;
    // The reader's own buffer: the framer reads it in place.
    static BYTE readBuffer[256];

    HWND hwnd = MainWindow();
    PacketFramer framer;

    Begin(hwnd, framer);
    for (std::size_t at = 0; at < length;) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        std::size_t n = 1 + seed % 256;
        if (n > length - at) n = length - at;
        if (at < silentAt && silentAt < at + n) n = silentAt - at;
        if (at == silentAt) SilentRead(hwnd, framer);
        std::memcpy(readBuffer, stream + at, n);
        FeedFramerBytes(&framer, readBuffer, static_cast<DWORD>(n));
        at += n;
        // The UI thread paints whenever it runs out of sends, which may be after any read.
        if (seed & 1) PaintPending(hwnd);
    }
    Shown inReads = End(hwnd, Painting::Painted);

    Begin(hwnd, framer);
    for (std::size_t at = 0; at < length; ++at) {
        if (at == silentAt) SilentRead(hwnd, framer);
        readBuffer[0] = stream[at];
        FeedFramerBytes(&framer, readBuffer, 1);
    }
    Shown byteByByte = End(hwnd, Painting::Unpainted);

    if (!(inReads == byteByByte)) std::abort();
    // What else it recorded (the operator's lines), so that nothing piles up over the runs.
    skv::testing::ForgetRecords();
    return 0;
}
