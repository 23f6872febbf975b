// The receiver link end to end over a pseudo-terminal: set-up and its failures, the reader
// thread's framing across reads, a silent or unplugged line, and the stop.
#include <dirent.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture_file.h"
#include "link/link.h"
#include "platform_testing.h"
#include "protocol/framer.h"
#include "protocol/messages.h"
#include "protocol/packets.h"
#include "pseudo_terminal.h"
#include "wire_packets.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Requests from the test thread to the window, numbered from WM_USER up to keep clear of the
// system's own messages. Through them the port is opened and stopped on the window's thread.
constexpr UINT kOpen = WM_USER + 100;
constexpr UINT kStop = WM_USER + 101;
constexpr UINT kDestroy = WM_USER + 102;

// One message as it arrived, with its own copy of the packet's bytes.
struct Delivery {
    UINT message;
    std::vector<BYTE> packet;  // empty for WM_NO_CONTACT
    Clock::time_point at;
};

// What the main window received, from the UI thread's procedure.
struct Inbox {
    // Guards deliveries, which the UI thread appends to while the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;

    // The predicate sees every delivery since the test began, not just new ones, and runs with the
    // mutex held. It must not call Copy or WaitUntil, which would lock the same mutex again. The
    // result is false if the limit passes with the predicate still unmet.
    template <class Pred>
    bool WaitUntil(Pred pred, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return pred(deliveries); });
    }
    // A snapshot, so the caller can walk the list without the lock while more deliveries come in.
    std::vector<Delivery> Copy() {
        std::lock_guard lock(mutex);
        return deliveries;
    }
};
// The window procedure is a plain function and finds the fixture's inbox through this pointer.
// SetUp sets it before the window exists, and TearDown clears it after the UI thread has been
// joined.
Inbox* g_inbox = nullptr;

LRESULT CALLBACK TestWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PRIMARY_TIMING:
    case WM_SUPPLEMENTAL_TIMING:
    case WM_NO_CONTACT: {
        // The time is taken before the lock, so waiting for the mutex does not make a delivery
        // look late.
        Delivery d{message, {}, Clock::now()};
        if (message == WM_PRIMARY_TIMING) {
            // wParam carries the packet's address. The bytes are copied before the handler
            // returns, so the record does not depend on how long the sender's buffer lasts.
            const BYTE* p = reinterpret_cast<const BYTE*>(wParam);
            d.packet.assign(p, p + PRIMARY_TIMING_LENGTH);
        } else if (message == WM_SUPPLEMENTAL_TIMING) {
            const BYTE* p = reinterpret_cast<const BYTE*>(wParam);
            d.packet.assign(p, p + SUPPLEMENTAL_TIMING_LENGTH);
        }
        {
            // The lock ends with this block, before the notify, so a woken waiter does not run
            // straight into a held mutex.
            std::lock_guard lock(g_inbox->mutex);
            g_inbox->deliveries.push_back(std::move(d));
        }
        g_inbox->changed.notify_all();
        return 0;
    }
    // The result travels back through SendMessageW and becomes the return value of Open.
    case kOpen: return OpenReceiverPort(hwnd);
    case kStop: StopReceiver(); return 0;
    case kDestroy: DestroyWindow(hwnd); return 0;
    // Makes GetMessageW return 0, which ends the UI thread's loop and lets TearDown join it.
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Counts the entries of /proc/self/task, one for each thread of the process, leaving out "." and
// "..". Gives 0 if the directory can't be opened.
int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Polls every 5 ms until no more than count threads are left. The count covers the whole process,
// so it is compared with a base taken when no reader was running.
bool WaitForThreads(int count, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (ThreadCount() > count) {
        if (Clock::now() > end) return false;
        SleepMs(5);
    }
    return true;
}

// Port events of the trace, as "op:ok" in order.
std::vector<std::string> PortEvents(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // Other kinds of trace event are passed over. A port event whose op is not "open" counts
        // as a close, so an open that failed becomes "open:failed".
        if (line.find("\"ev\":\"port\"") == std::string::npos) continue;
        std::string op = line.find("\"op\":\"open\"") != std::string::npos ? "open" : "close";
        out.push_back(op + (line.find("\"ok\":true") != std::string::npos ? ":ok" : ":failed"));
    }
    return out;
}

class LinkTest : public ::testing::Test {
protected:
    // Puts the globals, the port path, the clock and the trace in a known state before the UI
    // thread starts. The port itself is left closed, so that a test can arrange a failure or read
    // the recorded calls first.
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        // Port 1 now leads to the pseudo-terminal, so opening COM1 reaches the test's own line.
        skv::testing::SetPortPath(1, pty_.path());
        skv::testing::ClearFailures();
        // Taken and thrown away, so that boxes left by an earlier test are not counted in this
        // one.
        skv::testing::TakeMessageBoxes();
        SYSTEMTIME start{2024, 3, 5, 12, 8, 0, 0, 0};
        skv::testing::UseVirtualClock(start, true);
        // These globals belong to the process and outlive a test. A stop flag or handle left by
        // the test before must not reach this one's reader.
        g_hPort.store(nullptr);
        g_stopReader.store(0);
        g_hMainWnd = nullptr;
        g_inbox = &inbox_;
        char tracePath[] = "/tmp/skv-link-trace-XXXXXX";
        int fd = mkstemp(tracePath);
        ASSERT_GE(fd, 0);
        close(fd);
        tracePath_ = tracePath;
        ASSERT_TRUE(skv::testing::TraceTo(tracePath_));

        // A window's messages go to the thread that created it, so creation and message loop share
        // this thread. The test thread stays free to send bytes and wait.
        ui_ = std::thread([&] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = TestWndProc;
            wc.lpszClassName = u"LinkTestWindow";
            RegisterClassW(&wc);
            HWND hwnd = CreateWindowExW(0, u"LinkTestWindow", u"link", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            {
                std::lock_guard lock(uiMutex_);
                hwnd_ = hwnd;
                // Set even if the window could not be created. SetUp then wakes and fails on the
                // null handle instead of waiting for ever.
                uiReady_ = true;
            }
            uiChanged_.notify_all();
            if (!hwnd) return;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        // hwnd_ is written under this mutex, and the wait on uiReady_ also covers a UI thread that
        // finished before the wait began.
        std::unique_lock lock(uiMutex_);
        uiChanged_.wait(lock, [&] { return uiReady_; });
        ASSERT_NE(hwnd_, nullptr);
        // Everything but the reader: this thread, the window's, and the platform's own.
        baseThreads_ = ThreadCount();
    }

    // The order matters: stop the link, see the reader gone, destroy the window, then join the UI
    // thread. Only after that can the trace file be removed and the inbox pointer cleared, since
    // both threads may use them until they end.
    void TearDown() override {
        // Null if SetUp failed before a window existed. There is then no one to send to, and the
        // UI thread may never have been started, hence the joinable test below.
        if (hwnd_) {
            SendMessageW(hwnd_, kStop, 0, 0);
            // The reader leaves at the top of its next pass; it may not outlive the test.
            EXPECT_TRUE(WaitForThreads(baseThreads_, 10s)) << "the reader thread did not end";
            SendMessageW(hwnd_, kDestroy, 0, 0);
        }
        if (ui_.joinable()) ui_.join();
        skv::testing::StopTrace();
        std::remove(tracePath_.c_str());
        skv::testing::SetPortPath(1, "");
        skv::testing::ClearFailures();
        // Checked after every test of this fixture: the link only listens and must not write to
        // the receiver.
        EXPECT_FALSE(pty_.ReceiverGotBytes()) << "something was sent towards the receiver";
        g_inbox = nullptr;
    }

    // SendMessageW returns once the window procedure has handled the message, so the port's state,
    // the boxes and the thread count can be checked right afterwards.
    int Open() { return static_cast<int>(SendMessageW(hwnd_, kOpen, 0, 0)); }
    void Stop() { SendMessageW(hwnd_, kStop, 0, 0); }

    std::vector<std::string> PortEvents() const { return ::PortEvents(tracePath_); }
    // Empties the file between stop and start, so that PortEvents lists only what happens from
    // here on.
    void RestartTrace() {
        skv::testing::StopTrace();
        std::ofstream(tracePath_, std::ios::trunc).close();
        ASSERT_TRUE(skv::testing::TraceTo(tracePath_));
    }

    // Counts strictly later messages, so one stamped at t itself is left out.
    size_t NoContactsAfter(Clock::time_point t) {
        size_t n = 0;
        for (const Delivery& d : inbox_.Copy())
            if (d.message == WM_NO_CONTACT && d.at > t) ++n;
        return n;
    }
    // A silent read takes 2 s, so the default of 15 s leaves room for a slow machine and still
    // ends if the reader has died.
    bool WaitForNoContactAfter(Clock::time_point t, std::chrono::milliseconds limit = 15s) {
        return inbox_.WaitUntil(
            [&](const std::vector<Delivery>& all) {
                for (const Delivery& d : all)
                    if (d.message == WM_NO_CONTACT && d.at > t) return true;
                return false;
            },
            limit);
    }

    PseudoTerminal pty_;
    Inbox inbox_;
    std::thread ui_;
    HWND hwnd_ = nullptr;
    std::mutex uiMutex_;
    std::condition_variable uiChanged_;
    bool uiReady_ = false;
    int baseThreads_ = 0;
    std::string tracePath_;
};

TEST_F(LinkTest, SetsTheLineUpForTheReceiver) {
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(g_hMainWnd, hwnd_);
    EXPECT_TRUE(skv::testing::TakeMessageBoxes().empty());
    EXPECT_EQ(ThreadCount(), baseThreads_ + 1) << "one reader thread";

    termios t{};
    // Reads the settings the terminal really has after the opening, not the record that was passed
    // in.
    ASSERT_EQ(tcgetattr(pty_.observer(), &t), 0);
    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    // No parity, one stop bit and no hardware flow control: with the size above, 8N1.
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    // The packets are binary. Software flow control would swallow bytes such as 0x11 and 0x13, and
    // the carriage return flags would change or drop 0x0D.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
    // In canonical mode the terminal would hold bytes back until a line end, and with ISIG some
    // values would raise signals.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(g_hPort.load(), &timeouts));
    // A read's total limit is 0 ms per byte plus 2000 ms, whatever size is asked for. So a silent
    // line ends a read after 2 s, while a gap of 10 ms after a byte ends it early with what has
    // come.
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 10u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 2000u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 1000u);

    std::ifstream trace(tracePath_);
    std::string first;
    // Skips trace lines of other kinds up to the first port event.
    while (std::getline(trace, first) && first.find("\"ev\":\"port\"") == std::string::npos) {
    }
    EXPECT_EQ(first, "{\"ev\":\"port\",\"op\":\"open\",\"name\":\"COM1:\",\"path\":\"" + pty_.path() + "\",\"ok\":true}");
}

// The record the port is configured from, and the modem lines raised after it, DTR first.
TEST_F(LinkTest, ConfiguresTheLineFromItsRecordThenRaisesDtrThenRts) {
    // Drops calls recorded earlier, so the three counted below all come from this opening.
    skv::testing::TakeCommCalls();
    ASSERT_EQ(Open(), 1);
    auto calls = skv::testing::TakeCommCalls();
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_TRUE(calls[0].isState);
    const DCB& d = calls[0].dcb;
    // Holds each field as a plain number beside its name, so a mismatch names the field instead of
    // showing two bare values.
    struct Field {
        const char* name;
        unsigned long got, want;
    } fields[] = {
        {"DCBlength", d.DCBlength, sizeof(DCB)},
        {"BaudRate", d.BaudRate, 9600},
        {"fBinary", d.fBinary, 1},
        {"fParity", d.fParity, 1},
        {"fOutxCtsFlow", d.fOutxCtsFlow, 0},
        {"fOutxDsrFlow", d.fOutxDsrFlow, 0},
        {"fDtrControl", d.fDtrControl, DTR_CONTROL_ENABLE},
        {"fDsrSensitivity", d.fDsrSensitivity, 0},
        {"fTXContinueOnXoff", d.fTXContinueOnXoff, 1},
        {"fOutX", d.fOutX, 0},
        {"fInX", d.fInX, 0},
        {"fErrorChar", d.fErrorChar, 0},
        {"fNull", d.fNull, 0},
        {"fRtsControl", d.fRtsControl, RTS_CONTROL_ENABLE},
        {"fAbortOnError", d.fAbortOnError, 0},
        {"ByteSize", d.ByteSize, 8},
        {"Parity", d.Parity, NOPARITY},
        {"StopBits", d.StopBits, ONESTOPBIT},
    };
    for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
    EXPECT_FALSE(calls[1].isState);
    EXPECT_EQ(calls[1].function, DWORD(SETDTR));
    EXPECT_FALSE(calls[2].isState);
    EXPECT_EQ(calls[2].function, DWORD(SETRTS));
}

// Goes through the steps of the set-up in turn, making each one fail. Every case expects one box
// owned by the window, no reader thread, and a port handle that tells whether the device had been
// opened.
TEST_F(LinkTest, EachSetUpFailureShowsItsBoxAndLeavesThePortAsTabled) {
    enum class Cause { Missing, HeldElsewhere, NotATerminal, OpenFails, StateFails, TimeoutsFail, ThreadFails };
    struct Case {
        const char* what;
        Cause cause;
        const char16_t* text;
        const char16_t* caption;
        unsigned style;
        // Whether the device was open when the step failed. If so, the set-up closes it and leaves
        // g_hPort null; if the open itself failed, g_hPort keeps INVALID_HANDLE_VALUE.
        bool opened;
    } cases[] = {
        {"missing device", Cause::Missing, u"Could not open serial port", u"COM1:", MB_ICONERROR, false},
        {"held by another process", Cause::HeldElsewhere, u"Could not open serial port", u"COM1:", MB_ICONERROR, false},
        {"open fails", Cause::OpenFails, u"Could not open serial port", u"COM1:", MB_ICONERROR, false},
        {"not a terminal", Cause::NotATerminal, u"Unable to configure the serial port", u"Error", MB_OK, true},
        {"SetCommState fails", Cause::StateFails, u"Unable to configure the serial port", u"Error", MB_OK, true},
        {"SetCommTimeouts fails", Cause::TimeoutsFail, u"Unable to set the time-out parameters", u"Error", MB_OK, true},
        {"CreateThread fails", Cause::ThreadFails, u"Unable to create the read thread", u"Error", MB_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made only for the case that needs it and destroyed at the end of each pass, so it does
        // not carry over into the next case.
        std::unique_ptr<HeldElsewhere> other;
        // Set again on every pass, because two of the cases point the port at another path.
        skv::testing::SetPortPath(1, pty_.path());
        switch (c.cause) {
        case Cause::Missing: skv::testing::SetPortPath(1, "/nonexistent/ttyS0"); break;
        case Cause::HeldElsewhere:
            other = std::make_unique<HeldElsewhere>(pty_.path());
            ASSERT_TRUE(other->held());
            break;
        // /dev/null opens like any file but has no terminal settings, so the failure comes at the
        // configuring step.
        case Cause::NotATerminal: skv::testing::SetPortPath(1, "/dev/null"); break;
        case Cause::OpenFails: skv::testing::FailNext(skv::testing::Call::CreateFileW); break;
        case Cause::StateFails: skv::testing::FailNext(skv::testing::Call::SetCommState); break;
        case Cause::TimeoutsFail: skv::testing::FailNext(skv::testing::Call::SetCommTimeouts); break;
        case Cause::ThreadFails: skv::testing::FailNext(skv::testing::Call::CreateThread); break;
        }
        RestartTrace();
        // The pass before left its handle value here and the stop flag at 1.
        g_hPort.store(nullptr);
        g_stopReader.store(0);

        EXPECT_EQ(Open(), 0);
        auto boxes = skv::testing::TakeMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].type, c.style);
        EXPECT_EQ(boxes[0].owner, hwnd_);
        EXPECT_EQ(g_hPort.load(), c.opened ? nullptr : INVALID_HANDLE_VALUE);
        EXPECT_EQ(ThreadCount(), baseThreads_) << "no reader was started";

        Stop();
        EXPECT_EQ(g_stopReader.load(), 1);
        // Closed exactly once, by the failing set-up itself, or never opened; the stop closes nothing.
        std::vector<std::string> expected =
            c.opened ? std::vector<std::string>{"open:ok", "close:ok"} : std::vector<std::string>{"open:failed"};
        EXPECT_EQ(PortEvents(), expected);
        EXPECT_EQ(g_hPort.load(), c.opened ? nullptr : INVALID_HANDLE_VALUE);
        // An armed failure that was not used up must not strike in a later case.
        skv::testing::ClearFailures();
    }
}

// A primary timing packet as the receiver frames it, with no DLE inside.
std::vector<BYTE> FramedPrimaryPacket(BYTE seconds) {
    // 21 bytes, of which only the seconds vary. Nothing is doubled here, so seconds must not be
    // 16, which is DLE (0x10) and would need a second one after it in the frame.
    return {DLE, 0x8F, 0xAB, 0x00, 0x01, 0x51, 0x80, 0x08, 0x00, 0x00, 0x12, 0x00,
            seconds, 30, 14, 5, 3, 0x07, 0xE8, DLE, ETX};
}

// Thirty seconds as a receiver sends them, with what a real line carries besides: DLEs inside
// fields, other reports, and bytes outside any packet.
std::vector<BYTE> SyntheticStream() {
    // The stream opens with bytes that belong to no packet, which the reader has to skip before
    // the first DLE.
    std::vector<BYTE> stream{0x00, 0x55, ETX};
    for (BYTE s = 0; s < 30; ++s) {
        PrimaryFields f;
        // Three of the four bytes are 0x10, the value of DLE, and so are both bytes of the week
        // and the minutes. At s = 16 the seconds and the lowest byte here are too.
        f.timeOfWeek = 0x10101000u + s;
        f.week = 0x1010;
        f.seconds = s;
        f.minutes = 0x10;
        f.hours = 12;
        std::vector<BYTE> primary = wire::Frame(WirePrimary(f));
        // Filled with DLEs first, so every byte not set below has the value that needs care in
        // framing.
        std::vector<BYTE> supplemental(SUPPLEMENTAL_TIMING_LENGTH, 0x10);
        supplemental[STP_IDENTIFIER] = PACKET_ID_TIMING;
        supplemental[STP_SUBCODE] = PACKET_SUBCODE_SUPPLEMENTAL_TIMING;
        supplemental[STP_DISCIPLINE_MODE] = s % 7;
        // A report that is neither kind of timing packet. It gives no delivery, but it does show
        // in the diagnostics.
        std::vector<BYTE> other = wire::Frame({0x46, 0x00, 0x10, static_cast<BYTE>(s)});
        stream.insert(stream.end(), primary.begin(), primary.end());
        stream.insert(stream.end(), other.begin(), other.end());
        std::vector<BYTE> framed = wire::Frame(supplemental);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    return stream;
}

// The reader hands on the same packets and diagnostics whatever reads the line's bytes come in.
class ReadSplitting : public LinkTest, public ::testing::WithParamInterface<const char*> {};

// The first scheme sends the whole stream at once and sets the reference. The others send the same
// bytes in smaller pieces and must give the same packets in the same order.
TEST_P(ReadSplitting, SameStreamInAnyPiecesGivesTheSamePackets) {
    std::vector<BYTE> stream;
    if (std::string(GetParam()) == "synthetic") {
        stream = SyntheticStream();
    } else {
        auto recording = ReadCapture(GetParam());
        if (!recording) return;  // already failed, naming the path
        stream = *recording;
    }
    ASSERT_EQ(Open(), 1);
    // Clears what the opening wrote, so the reference holds only diagnostics of the stream.
    skv::testing::TakeDebugOutput();

    struct Scheme {
        const char* what;
        size_t minPiece, maxPiece;
        long pauseMs;  // after each piece; above the 10 ms interval, so each piece is its own read
    } schemes[] = {
        {"all at once", 1u << 20, 1u << 20, 0},
        {"single bytes", 1, 1, 0},
        {"1 to 256 bytes, separate reads", 1, 256, 15},
        {"1 to 12 bytes, separate reads", 1, 12, 12},
    };
    // A fixed seed, so that a failing split can be run again.
    std::mt19937 random(20240305);
    std::vector<Delivery> reference;
    std::u16string referenceDiagnostics;
    for (const Scheme& scheme : schemes) {
        SCOPED_TRACE(scheme.what);
        SYSTEMTIME start{2024, 3, 5, 12, 8, 0, 0, 0};
        // Each scheme starts from the same virtual time, so the clock does not set one run apart
        // from another.
        skv::testing::UseVirtualClock(start, true);
        // The inbox keeps the deliveries of all schemes. Those from this index on belong to the
        // present one.
        size_t before = inbox_.Copy().size();
        // The small pieces go over a part of the stream only, to keep the pauses short.
        size_t length = scheme.maxPiece <= 12 ? std::min<size_t>(stream.size(), 900) : stream.size();
        std::uniform_int_distribution<size_t> size(scheme.minPiece, scheme.maxPiece);
        for (size_t at = 0; at < length;) {
            // The last piece is cut to what is left, so exactly length bytes are sent.
            size_t n = std::min(size(random), length - at);
            ASSERT_TRUE(pty_.Send(stream.data() + at, n));
            at += n;
            if (scheme.pauseMs) SleepMs(scheme.pauseMs);
        }
        // The silent read after the stream comes only once every byte before it was handed on.
        Clock::time_point sent = Clock::now();
        ASSERT_TRUE(WaitForNoContactAfter(sent));
        std::vector<Delivery> all = inbox_.Copy();
        std::vector<Delivery> packets;
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].message != WM_NO_CONTACT) {
                packets.push_back(all[i]);
            }
        // The line has been silent for one read only, so a second message here would mean a read
        // that ended early.
        EXPECT_EQ(NoContactsAfter(sent), 1u);
        std::u16string diagnostics = skv::testing::TakeDebugOutput();

        // Only the first scheme comes in here. It sends the full stream, so each of the 30 seconds
        // gives two packets, 60 in all.
        if (reference.empty()) {
            reference = packets;
            referenceDiagnostics = diagnostics;
            EXPECT_EQ(reference.size(), 60u) << "30 primary and 30 supplemental timing packets";
            EXPECT_FALSE(referenceDiagnostics.empty()) << "the other reports are logged";
            continue;
        }
        size_t expected = reference.size();
        // A shortened stream can hold only the first packets of the reference. The loop counts how
        // many match from the start, and the size check below then fails on any packet beyond that
        // run, be it wrong or extra.
        if (length < stream.size()) {
            expected = 0;
            while (expected < reference.size() && packets.size() > expected &&
                   packets[expected].packet == reference[expected].packet)
                ++expected;
            // Keeps the comparison from passing on next to nothing.
            EXPECT_GT(expected, 5u);
        }
        ASSERT_EQ(packets.size(), expected);
        for (size_t i = 0; i < expected; ++i) {
            EXPECT_EQ(packets[i].message, reference[i].message) << i;
            EXPECT_EQ(packets[i].packet, reference[i].packet) << i;
        }
        // A shortened stream has fewer reports to log, so its diagnostics can't equal the
        // reference.
        if (length == stream.size()) {
            EXPECT_EQ(diagnostics, referenceDiagnostics);
        }
    }
}

// The function gives each case a name, because test names may not hold the "-" and "." of the
// recording's file name.
INSTANTIATE_TEST_SUITE_P(Streams, ReadSplitting, ::testing::Values("timing-b.bin", "synthetic"),
                         [](const auto& param) { return std::string(param.param) == "synthetic" ? "Synthetic" : "Recorded"; });

// Checks both the pace of the no contact messages and that the silence makes the reader forget the
// nine bytes it already holds.
TEST_F(LinkTest, SilentLineSendsNoContactEveryTotalTimeoutAndDropsHalfAPacket) {
    std::vector<BYTE> packet = FramedPrimaryPacket(5);
    Clock::time_point opened = Clock::now();
    ASSERT_EQ(Open(), 1);
    // Half a packet, then silence.
    ASSERT_TRUE(pty_.Send(packet.data(), 9));
    // Three silent reads take about 6 s; the rest of the 20 s is slack.
    ASSERT_TRUE(inbox_.WaitUntil([](const std::vector<Delivery>& all) { return all.size() >= 3; }, 20s));
    std::vector<Delivery> all = inbox_.Copy();
    ASSERT_GE(all.size(), 3u);
    Clock::time_point last = opened;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].message, UINT(WM_NO_CONTACT)) << i;
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(all[i].at - last).count();
        // The first gap runs from before the opening, so it holds a full 2000 ms read. A later gap
        // can come out shorter if the message before it was stamped late, hence the wider margin.
        EXPECT_GE(gap, i == 0 ? 1990 : 1900) << i;
        EXPECT_LT(gap, 2000 + 4000) << i;
        last = all[i].at;
    }

    // The rest of that packet must not complete it; a whole packet afterwards comes through.
    ASSERT_TRUE(pty_.Send(packet.data() + 9, packet.size() - 9));
    std::vector<BYTE> next = FramedPrimaryPacket(6);
    ASSERT_TRUE(pty_.Send(next.data(), next.size()));
    Clock::time_point sent = Clock::now();
    ASSERT_TRUE(WaitForNoContactAfter(sent));
    std::vector<Delivery> primaries;
    for (const Delivery& d : inbox_.Copy())
        if (d.message == WM_PRIMARY_TIMING) primaries.push_back(d);
    ASSERT_EQ(primaries.size(), 1u);
    // 6 marks the second packet. A 5 would mean that the two halves had been joined across the
    // silence.
    EXPECT_EQ(primaries[0].packet[PTP_SECONDS], 6);
}

TEST_F(LinkTest, PulledCableKeepsReportingNoContactAndStaysIdle) {
    ASSERT_EQ(Open(), 1);
    std::vector<BYTE> packet = FramedPrimaryPacket(7);
    ASSERT_TRUE(pty_.Send(packet.data(), packet.size()));
    // A packet has to come through first, so that the hang-up strikes a link known to work.
    ASSERT_TRUE(inbox_.WaitUntil(
        [](const std::vector<Delivery>& all) { return !all.empty() && all.back().message == WM_PRIMARY_TIMING; }, 10s));

    pty_.Hangup();
    Clock::time_point pulled = Clock::now();
    // The processor time used so far, to be taken off below so that only the time after the
    // hang-up counts.
    double cpu = CpuSeconds();
    ASSERT_TRUE(inbox_.WaitUntil(
        [&](const std::vector<Delivery>& all) {
            size_t n = 0;
            for (const Delivery& d : all) n += d.message == WM_NO_CONTACT && d.at > pulled;
            return n >= 3;
        },
        30s));
    double elapsed = std::chrono::duration<double>(Clock::now() - pulled).count();
    // Three reads of 2 s each, less a little for timer error: at least 5.97 s. Reads that returned
    // at once on the dead line would bring the messages much sooner.
    EXPECT_GE(elapsed, 3 * 1.99);
    // At most a tenth of the elapsed time, about 0.6 s in 6 s. A loop without a pause would use
    // nearly all of one core.
    EXPECT_LT(CpuSeconds() - cpu, 0.1 * elapsed) << "the reader spins on the dead line";
}

TEST_F(LinkTest, StopWhileTheReaderIsBlockedClosesOnceAndEndsTheReader) {
    ASSERT_EQ(Open(), 1);
    // Right after a silent read the reader is back in ReadFile, with 2000 ms to go.
    ASSERT_TRUE(WaitForNoContactAfter(Clock::now()));
    // Puts the stop well inside the blocked read, with some 1800 ms of it still to run.
    SleepMs(200);
    Clock::time_point stopped = Clock::now();
    Stop();
    EXPECT_EQ(g_hPort.load(), nullptr);
    EXPECT_EQ(g_stopReader.load(), 1);
    // The limit is shorter than what is left of the read, so a reader that merely waited for its
    // time-out would come too late to pass.
    EXPECT_TRUE(WaitForThreads(baseThreads_, 1500ms)) << "the blocked read was not woken";
    EXPECT_EQ(NoContactsAfter(stopped), 0u) << "a failed read is no silent one";

    Stop();  // the window's second WM_DESTROY would find nothing to close
    EXPECT_EQ(PortEvents(), (std::vector<std::string>{"open:ok", "close:ok"}));
}

// A read that fails is not a silent one: the reader must report nothing, stay alive and try again
// until the flag tells it to leave.
TEST_F(LinkTest, FailingReadsAreRetriedSilentlyUntilTheStopFlag) {
    ASSERT_EQ(Open(), 1);
    ASSERT_TRUE(WaitForNoContactAfter(Clock::now()));
    // The handle goes bad under the reader: every read now fails at once.
    Clock::time_point broken = Clock::now();
    // Closes the handle behind the link's back. g_hPort keeps its value and the stop flag stays 0,
    // so the reader has no sign but the failing reads.
    ASSERT_TRUE(CloseHandle(g_hPort.load()));
    SleepMs(2500);  // longer than a silent read takes
    EXPECT_EQ(NoContactsAfter(broken), 0u);
    EXPECT_EQ(ThreadCount(), baseThreads_ + 1) << "the reader gave up by itself";
    // The flag is set directly, without Stop, to show that it is enough by itself to end the
    // reader.
    g_stopReader.store(1);
    EXPECT_TRUE(WaitForThreads(baseThreads_, 2s));
}

}  // namespace
