// A window on the test's own thread standing in for the main window. A send to a window of
// the calling thread runs its procedure at once, so it sees each decoded packet exactly as the
// main window would, in order with the debugger output written before it.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "link/link.h"
#include "platform.h"
#include "platform_testing.h"
#include "protocol/messages.h"
#include "protocol/packets.h"

struct WindowEvent {
    UINT message = 0;          // 0 for debugger output
    std::vector<BYTE> bytes;   // the packet as the window saw it
    std::string debug;         // the debugger output, for message 0
    const void* address = nullptr;
    int clockSets = 0;         // successful clock sets before the window was told
    SYSTEMTIME clock{};

    bool operator==(const WindowEvent& other) const {
        return message == other.message && bytes == other.bytes && debug == other.debug;
    }
};

inline std::ostream& operator<<(std::ostream& out, const WindowEvent& e) {
    if (e.message == 0) return out << "debug \"" << e.debug << "\"";
    out << (e.message == WM_PRIMARY_TIMING ? "primary" : e.message == WM_SUPPLEMENTAL_TIMING ? "supplemental" : "?");
    for (BYTE b : e.bytes) out << ' ' << std::hex << int(b) << std::dec;
    return out;
}

inline WindowEvent DebugEvent(const std::string& text) {
    WindowEvent e;
    e.debug = text;
    return e;
}

class CaptureWindow {
public:
    CaptureWindow() {
        static const ATOM registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &CaptureWindow::Procedure;
            wc.lpszClassName = u"SkvProtocolCapture";
            return RegisterClassW(&wc);
        }();
        (void)registered;
        hwnd_ = CreateWindowExW(0, u"SkvProtocolCapture", u"capture", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
        Current() = this;
        g_hMainWnd = hwnd_;
        skv::testing::TakeDebugOutput();
    }
    ~CaptureWindow() {
        g_hMainWnd = nullptr;
        Current() = nullptr;
        DestroyWindow(hwnd_);
    }
    CaptureWindow(const CaptureWindow&) = delete;
    CaptureWindow& operator=(const CaptureWindow&) = delete;

    HWND hwnd() const { return hwnd_; }

    // Everything seen since the last take, debugger output included.
    std::vector<WindowEvent> Take() {
        FlushDebug();
        return std::exchange(events_, {});
    }

private:
    static CaptureWindow*& Current() {
        static CaptureWindow* current = nullptr;
        return current;
    }

    void FlushDebug() {
        std::u16string text = skv::testing::TakeDebugOutput();
        if (!text.empty()) events_.push_back(DebugEvent(std::string(text.begin(), text.end())));
    }

    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        CaptureWindow* self = Current();
        if (self && (message == WM_PRIMARY_TIMING || message == WM_SUPPLEMENTAL_TIMING)) {
            self->FlushDebug();
            const BYTE* p = reinterpret_cast<const BYTE*>(wParam);
            size_t n = message == WM_PRIMARY_TIMING ? PRIMARY_TIMING_LENGTH : SUPPLEMENTAL_TIMING_LENGTH;
            WindowEvent e;
            e.message = message;
            e.bytes.assign(p, p + n);
            e.address = p;
            e.clockSets = skv::testing::VirtualClockSetCount();
            e.clock = skv::testing::ReadVirtualClock();
            self->events_.push_back(std::move(e));
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    HWND hwnd_ = nullptr;
    std::vector<WindowEvent> events_;
};
