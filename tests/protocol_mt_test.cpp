// The reader thread's side of the hand-off: decoded packets sent from another thread reach the
// window intact and in order, with the diagnostic lines between them where they belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "capture_file.h"
#include "capture_window.h"
#include "protocol/framer.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr UINT kReaderDone = WM_USER + 100;

struct ReaderJob {
    const Bytes* stream;
    HWND window;
};

DWORD FeedInReads(LPVOID parameter) {
    const ReaderJob* job = static_cast<const ReaderJob*>(parameter);
    PacketFramer framer;
    const Bytes& stream = *job->stream;
    for (size_t at = 0; at < stream.size(); at += 37)
        FeedFramerBytes(&framer, stream.data() + at, static_cast<DWORD>(std::min<size_t>(37, stream.size() - at)));
    PostMessageW(job->window, kReaderDone, 0, 0);
    return 0;
}

TEST(ReaderThreadHandOff, WindowSeesWhatASameThreadRunSees) {
    skv::testing::UseVirtualClock(SYSTEMTIME{2019, 10, 2, 22, 0, 0, 0, 0}, true);
    for (const char* name : kCaptureNames) {
        auto stream = ReadCapture(name);
        if (!stream) continue;  // already failed, naming the path
        SCOPED_TRACE(name);
        CaptureWindow window;

        PacketFramer framer;
        for (BYTE b : *stream) FeedFramer(&framer, b);
        const std::vector<WindowEvent> expected = window.Take();

        ReaderJob job{&*stream, window.hwnd()};
        ASSERT_NE(CreateThread(nullptr, 0, FeedInReads, &job, 0, nullptr), nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) && msg.message != kReaderDone) DispatchMessageW(&msg);
        EXPECT_EQ(window.Take(), expected);
    }
}

}  // namespace
