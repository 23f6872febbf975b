// The terminal display on a pseudo-terminal: it takes the terminal and gives it back, refuses
// what it cannot run on, turns typed bytes into keys, and draws the labels as text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/debug.h"
#include "core/displays.h"
#include "display/terminal.h"
#include "gdi/framebuffer.h"
#include "platform.h"
#include "window_testing.h"

namespace {

using namespace std::chrono_literals;

// The terminal's two sides; what the display writes is collected from the master as it comes,
// so that the display never blocks on a full buffer.
class Pty {
public:
    // A constructor has no result to check, so a step that fails returns early and leaves a
    // descriptor at -1 or the reader unstarted. ok() tests for exactly that, and SetUp asks it
    // before a test uses the terminal.
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        winsize size{};
        size.ws_row = 12;
        size.ws_col = 40;
        ioctl(master_, TIOCSWINSZ, &size);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pipe2(stop_, O_CLOEXEC) != 0) return;
        // Started last, because the thread polls both the master and the stop pipe as soon as it
        // runs.
        StartCollecting();
    }
    ~Pty() {
        // The thread must be joined before the descriptors close: it polls two of them, and
        // destroying a std::thread that is still joinable ends the process.
        StopCollecting();
        for (int fd : {master_, slave_, stop_[0], stop_[1]})
            if (fd >= 0) close(fd);
    }

    bool ok() const { return master_ >= 0 && slave_ >= 0 && reader_.joinable(); }
    int slave() const { return slave_; }

    void Resize(int rows, int cols) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(cols);
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // ASSERT_EQ leaves just this function, so the test goes on after a failed write, with the
    // failure recorded. A short write counts as failed too.
    void Type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    // Waits, generously, until the display has written `text`.
    bool Shows(const std::string& text) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait, so text that came before the call counts.
        // The search covers everything collected since the last ForgetOutput, so a text split over
        // two reads is still found. After 15 seconds without it the result is false.
        return grew_.wait_for(lock, 15s, [&] { return output_.find(text) != std::string::npos; });
    }
    std::string Output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    // Drops what has been collected so far; bytes still on their way through the terminal can
    // arrive afterwards.
    void ForgetOutput() {
        std::lock_guard lock(mutex_);
        output_.clear();
    }

    // Call it again only after StopCollecting: assigning to a std::thread that is still joinable
    // ends the process.
    void StartCollecting() { reader_ = std::thread([this] { Collect(); }); }
    void StopCollecting() {
        // Makes a second stop harmless, as when the destructor runs after HangUp, and covers a
        // constructor that gave up before starting the thread.
        if (!reader_.joinable()) return;
        char one = 1;
        // The collector polls without a timeout, so a byte in the pipe is what wakes it for the
        // join.
        [[maybe_unused]] ssize_t n = write(stop_[1], &one, 1);
        reader_.join();
    }
    // The far side goes away, as when the terminal window is closed.
    void HangUp() {
        StopCollecting();
        close(master_);
        // The destructor closes every descriptor that is not negative, so -1 keeps it from closing
        // this number twice.
        master_ = -1;
    }

private:
    void Collect() {
        for (;;) {
            pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) continue;
            // Looked at before the master, so a stop leaves unread output in the terminal for the
            // next collector.
            if (p[1].revents) {
                char stop;
                // Takes the byte out of the pipe; left there, it would stop the next collector as
                // soon as it started.
                [[maybe_unused]] ssize_t n = read(stop_[0], &stop, 1);
                return;
            }
            char buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            // The thread ends here but stays joinable, so it still has to be joined. The test's
            // own open slave keeps the master from reporting a hang-up when the display closes or
            // a child process dies.
            if (n <= 0) return;
            // Locked after the read, so Shows and Output wait for an append at most, not for
            // input.
            std::lock_guard lock(mutex_);
            output_.append(buffer, static_cast<std::size_t>(n));
            grew_.notify_all();
        }
    }

    int master_ = -1;
    int slave_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::string output_;
};

struct Seen {
    UINT message;
    WPARAM wParam;
};
// Global because the window procedure gets no pointer to the fixture. MakeMainWindow empties it,
// so a test counts from there.
std::vector<Seen> g_seen;
HBRUSH g_paper = nullptr;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
        g_seen.push_back({message, wParam});
        return 0;
    // A label asks its parent for its colours with this message, whose wParam is the device
    // context to set them on. The returned brush paints the label's background, so it is the same
    // navy as the text background.
    case WM_CTLCOLORSTATIC:
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0, 0));
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0x80));
        return reinterpret_cast<LRESULT>(g_paper);
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

class TerminalDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_paper = CreateSolidBrush(RGB(0, 0, 0x80));
        WNDCLASSW wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = u"TerminalDisplayTest";
        RegisterClassW(&wc);
    }
    // The settings are saved before any display exists; the tests compare the terminal with them
    // after it was given back.
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        ASSERT_EQ(tcgetattr(pty_.slave(), &before_), 0);
    }
    void TearDown() override {
        // The display lets go of the terminal before the window is destroyed, and the dispatch
        // afterwards keeps leftover messages out of the next test.
        if (backend_) backend_->Shutdown();
        if (main_) DestroyWindow(main_);
        skv::testing::DispatchPending();
    }

    void Start() {
        backend_ = skv::display::MakeTerminalOn(pty_.slave(), pty_.slave(), "xterm-256color");
        ASSERT_NE(backend_, nullptr);
    }
    void MakeMainWindow() {
        main_ = CreateWindowExW(0, u"TerminalDisplayTest", u"Main", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(main_, nullptr);
        SetForegroundWindow(main_);
        skv::testing::DispatchPending();
        // Creating and activating the window may have left messages behind; without this they
        // would count as typed keys.
        g_seen.clear();
    }

    // Serves the terminal's descriptor as the UI thread's wait would.
    void Deliver(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (g_seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            // The poll gives up after 100 ms, so pending messages are dispatched even when no byte
            // arrives, and the deadline is looked at again.
            pollfd p{backend_->Descriptor(0), POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                // False means the display wants its descriptor watched no longer, which is a
                // failure while keys are still awaited.
                ASSERT_TRUE(backend_->OnReadable(p.fd));
            }
            skv::testing::DispatchPending();
        }
    }

    // Declared before backend_, so it is destroyed after it: the display's descriptors stay open
    // as long as the display exists.
    Pty pty_;
    termios before_{};
    std::unique_ptr<skv::display::Backend> backend_;
    HWND main_ = nullptr;
};

TEST_F(TerminalDisplay, TakesTheTerminalAndGivesItBack) {
    // The terminal has to start in line mode, or finding the old settings again at the end would
    // prove nothing.
    ASSERT_NE(before_.c_lflag & ICANON, 0u);
    // The second round shows that Shutdown also frees the claim that makes a second display be
    // refused.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Start();
        EXPECT_STREQ(skv::displays::NameOf(backend_->Kind()), "terminal");
        termios during{};
        ASSERT_EQ(tcgetattr(pty_.slave(), &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "keys arrive one by one, unechoed, Ctrl+C among them";
        EXPECT_EQ(during.c_iflag & IXON, 0u) << "Ctrl+Q and Ctrl+S are keys, not flow control";
        EXPECT_TRUE(skv::debug::StderrSuppressed());
        EXPECT_EQ(skv::display::MakeTerminalOn(pty_.slave(), pty_.slave(), "xterm-256color"), nullptr)
            << "one terminal display at a time";

        // Emptied before the shutdown, so that the cursor sequence looked for below is not matched
        // in output collected earlier.
        pty_.ForgetOutput();
        backend_->Shutdown();
        backend_.reset();
        termios after{};
        ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_EQ(after.c_iflag, before_.c_iflag);
        EXPECT_EQ(after.c_oflag, before_.c_oflag);
        EXPECT_FALSE(skv::debug::StderrSuppressed());
        EXPECT_TRUE(pty_.Shows("\x1b[?25h")) << "the cursor is shown again";
    }
}

// Each call has one thing wrong and the rest right, so each refusal has one cause. A refusal must
// leave no trace: stderr still works and the line settings are as before.
TEST_F(TerminalDisplay, RefusesWhatItCannotRunOn) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    EXPECT_EQ(skv::display::MakeTerminalOn(pipeFds[0], pty_.slave(), "xterm-256color"), nullptr) << "input no terminal";
    EXPECT_EQ(skv::display::MakeTerminalOn(pty_.slave(), pipeFds[1], "xterm-256color"), nullptr) << "output no terminal";
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(skv::display::MakeTerminalOn(pty_.slave(), pty_.slave(), "no-such-terminal-type"), nullptr);
    EXPECT_FALSE(skv::debug::StderrSuppressed());
    termios after{};
    ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
}

// The arrows bring no WM_CHAR. A letter's key code is its capital, 'B', while its character is the
// typed 'b'. Ctrl+Q is the single byte 0x11, from which the display must make five messages, the
// Ctrl key's own press and release included.
TEST_F(TerminalDisplay, TypedBytesBecomeKeys) {
    Start();
    MakeMainWindow();
    // Ctrl+Q, a letter, Enter, a digit, the down arrow in the keypad mode and the up arrow in the
    // plain one, and a lone Escape last, which is told from the start of a sequence only by the
    // pause after it.
    pty_.Type("\x11" "b\r7\x1bOB\x1b[A");
    pty_.Type("\x1b");
    const std::vector<std::pair<UINT, WPARAM>> expected{
        {WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'Q'},    {WM_CHAR, 0x11},     {WM_KEYUP, 'Q'},        {WM_KEYUP, VK_CONTROL},
        {WM_KEYDOWN, 'B'},        {WM_CHAR, u'b'},      {WM_KEYUP, 'B'},     {WM_KEYDOWN, VK_RETURN}, {WM_CHAR, u'\r'},
        {WM_KEYUP, VK_RETURN},    {WM_KEYDOWN, '7'},    {WM_CHAR, u'7'},     {WM_KEYUP, '7'},        {WM_KEYDOWN, VK_DOWN},
        {WM_KEYUP, VK_DOWN},      {WM_KEYDOWN, VK_UP},  {WM_KEYUP, VK_UP},   {WM_KEYDOWN, VK_ESCAPE}, {WM_CHAR, 0x1B},
        {WM_KEYUP, VK_ESCAPE},
    };
    Deliver(expected.size());
    // Copied into pairs because Seen has no comparison of its own.
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const Seen& s : g_seen) got.emplace_back(s.message, s.wParam);
    EXPECT_EQ(got, expected);
}

TEST_F(TerminalDisplay, StopsWatchingATerminalThatHungUp) {
    Start();
    pty_.HangUp();
    pollfd p{backend_->Descriptor(0), POLLIN, 0};
    // A hang-up is reported by poll although POLLIN alone was asked for, so the closed master
    // makes the descriptor ready.
    ASSERT_EQ(poll(&p, 1, 15000), 1);
    bool watching = true;
    // The first calls may still return true, so up to five are allowed before the display must ask
    // not to be watched.
    for (int i = 0; i < 5 && watching; ++i) watching = backend_->OnReadable(p.fd);
    EXPECT_FALSE(watching) << "a wait that went on watching it would wake at once, for ever";
}

TEST_F(TerminalDisplay, LabelsAndTheTitleAreDrawnAsTextInTheirColours) {
    Start();
    MakeMainWindow();
    HWND label = CreateWindowExW(0, u"STATIC", u"Lock 42", WS_CHILD | WS_VISIBLE, 10, 100, 200, 20, main_, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(label, nullptr);
    skv::testing::DispatchPending();
    backend_->Present(skv::gdi::Screen(), skv::gdi::kScreenRect);
    EXPECT_TRUE(pty_.Shows("Lock 42"));
    EXPECT_TRUE(pty_.Shows("Main")) << "the navigation bar's title";
    std::string shown = pty_.Output();
    // The 256-colour palette has a 6x6x6 cube from 16 on, numbered 16 + 36r + 6g + b. Full red is
    // r = 5: 16 + 180 = 196.
    EXPECT_NE(shown.find("\x1b[38;5;196m"), std::string::npos) << "the label's red text";
    // Blue 0x80 lies nearest the cube's level 2, which is 0x87, so the number is 16 + 2 = 18.
    EXPECT_NE(shown.find("\x1b[48;5;18m"), std::string::npos) << "on its navy background";

    pty_.ForgetOutput();
    SetWindowTextW(label, u"Lock 43");
    skv::testing::DispatchPending();
    backend_->Present(skv::gdi::Screen(), skv::gdi::kScreenRect);
    // "Lock 42" and "Lock 43" differ in their last character, so a display that writes just the
    // changed cells need send no more than that.
    EXPECT_TRUE(pty_.Shows("3")) << "a changed text is drawn again";

    // Hidden, its text goes with it: only the picture (the parent's black) is drawn there.
    pty_.ForgetOutput();
    ShowWindow(label, SW_HIDE);
    skv::testing::DispatchPending();
    backend_->Present(skv::gdi::Screen(), skv::gdi::kScreenRect);
    // 16 is the cube's first colour, black, which is the window class's background brush.
    EXPECT_TRUE(pty_.Shows("\x1b[48;5;16m"));
    EXPECT_EQ(pty_.Output().find("Lock"), std::string::npos);
}

TEST_F(TerminalDisplay, ASizeChangeRedrawsEverything) {
    Start();
    MakeMainWindow();
    backend_->Present(skv::gdi::Screen(), skv::gdi::kScreenRect);
    ASSERT_TRUE(pty_.Shows("Main"));
    // Descriptor 0 brings the typed bytes and descriptor 1 the news of a size change.
    ASSERT_EQ(backend_->DescriptorCount(), 2);

    pty_.ForgetOutput();
    pty_.Resize(20, 60);
    // The kernel tells the terminal's foreground process; here the test stands in for it, to
    // the thread that runs the display.
    syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), SIGWINCH);
    pollfd p{backend_->Descriptor(1), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 15000), 1);
    EXPECT_TRUE(backend_->OnReadable(p.fd));
    EXPECT_TRUE(pty_.Shows("Main")) << "the whole screen again, at the new size";
    // A descriptor left readable would wake the UI thread's wait again and again, so OnReadable
    // has to drain it.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the size change was taken";
}

TEST_F(TerminalDisplay, ACrashGivesTheTerminalBackAndStillDies) {
    // No other thread may hold a lock that the child would need; what the child writes waits in
    // the terminal until the collecting starts again.
    pty_.StopCollecting();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto backend = skv::display::MakeTerminalOn(pty_.slave(), pty_.slave(), "xterm-256color");
        // _exit leaves the child without running the exit handlers it inherited from the test
        // program. Status 3 tells a refused display from a crash.
        if (!backend) _exit(3);
        // Shutdown has not been called, so the terminal can be put back only by what the display
        // does when the process crashes.
        abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    pty_.StartCollecting();
    // Restoring the terminal must not swallow the signal: the parent has to see a death by
    // SIGABRT, not an ordinary exit.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    termios after{};
    // Settings belong to the terminal, not to a process, so the parent sees through its own
    // descriptor what the child left behind.
    ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_TRUE(pty_.Shows("\x1b[?25h"));
}

}  // namespace
