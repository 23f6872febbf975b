// The terminal display: the screen in character cells with its labels as text, keys from the
// terminal. Runs on the UI thread; the terminal is given back on every way out.
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ending.h"
#include "core/debug.h"
#include "display/cells.h"
#include "display/terminal.h"
#include "platform.h"
#include "window/wm.h"

// Last: its macros would clash with names in the headers above.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace skv::display {
namespace {

// What each label last painted, told by the window manager.
struct Painted {
    std::u16string text;
    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
};
struct PaintedLabels {
    std::mutex lock;
    std::unordered_map<std::uint32_t, Painted> byWindow;
};
PaintedLabels& ThePainted() {
    static PaintedLabels labels;
    return labels;
}

void OnLabelPainted(std::uint32_t hwnd, std::u16string_view text, COLORREF fg, COLORREF bg) {
    PaintedLabels& p = ThePainted();
    std::lock_guard lock(p.lock);
    Painted& entry = p.byWindow[hwnd];
    entry.text.assign(text);
    entry.fg = gdi::PixelFromColor(fg);
    entry.bg = gdi::PixelFromColor(bg);
}

constexpr wint_t kInterrupt = 0x03;  // Ctrl+C

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[std::size(kCrashSignals)];
std::atomic<bool> g_cursesActive{false};
// ncurses has one current terminal, and the crash handlers are the process's.
const void* g_running = nullptr;

void RestoreTerminal() {
    if (g_cursesActive.exchange(false)) endwin();
}

// A crash must not leave the terminal raw and without a cursor; then it dies as it would have.
void OnCrash(int signal) {
    RestoreTerminal();
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
        if (kCrashSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
    raise(signal);
}

bool IsBlock(char32_t c) { return c == cells::kFullBlock || c == cells::kUpperHalf || c == cells::kLowerHalf; }

bool IsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The strongest contrast to `bg` inside `r`: the colour a text was drawn in.
std::uint32_t InkIn(const gdi::Framebuffer& screen, const RECT& r, std::uint32_t bg) {
    std::uint32_t best = bg;
    int bestDistance = -1;
    for (LONG y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, gdi::kScreenHeight); ++y)
        for (LONG x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, gdi::kScreenWidth); ++x) {
            std::uint32_t p = screen.Row(y)[x] & 0xFFFFFF;
            int d = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                int delta = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((bg >> shift) & 0xFF);
                d += delta * delta;
            }
            if (d > bestDistance) {
                best = p;
                bestDistance = d;
            }
        }
    return best;
}

class TerminalBackend final : public Backend {
public:
    TerminalBackend(SCREEN* screen, FILE* in, FILE* out, int inFd, int outFd, int winch, sigset_t oldMask)
        : screen_(screen), in_(in), out_(out), inFd_(inFd), outFd_(outFd), winch_(winch), oldMask_(oldMask) {}
    ~TerminalBackend() override { Shutdown(); }

    settings::Display Kind() const override { return settings::Display::Terminal; }
    int DescriptorCount() const override { return winch_ >= 0 ? 2 : 1; }
    int Descriptor(int index) const override { return index == 0 ? inFd_ : winch_; }

    bool OnReadable(int fd) override {
        if (!screen_) return false;
        if (fd == winch_) {
            signalfd_siginfo info;
            while (read(winch_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            Resize();
            return true;
        }
        return ReadKeys();
    }

    // Draws from the scene, not the pixels: the whole layout again, handing curses what changed.
    void Present(gdi::Framebuffer& screen, const RECT&) override {
        if (screen_) Draw(screen);
    }

    void Shutdown() override {
        if (!screen_) return;
        wm::SetPaintObserver(nullptr);
        RestoreTerminal();
        delscreen(screen_);
        screen_ = nullptr;
        std::fclose(in_);
        std::fclose(out_);
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &g_previous[i], nullptr);
        if (winch_ >= 0) close(winch_);
        winch_ = -1;
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        debug::SetStderrSuppressed(false);
        g_running = nullptr;
    }

    void Start() {
        unicode_ = IsUtf8();
        raw();  // every Ctrl+letter is a key, none a signal or flow control
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        set_escdelay(25);
        // A terminal that ignored the keypad mode sends the cursor keys' plain forms.
        static const struct {
            const char* sequence;
            int key;
        } kPlainKeys[] = {{"\x1b[A", KEY_UP},   {"\x1b[B", KEY_DOWN}, {"\x1b[C", KEY_RIGHT},
                          {"\x1b[D", KEY_LEFT}, {"\x1b[H", KEY_HOME}, {"\x1b[F", KEY_END}};
        for (const auto& k : kPlainKeys)
            if (key_defined(k.sequence) == 0) define_key(k.sequence, k.key);
        curs_set(0);
        if (has_colors() && start_color() == OK) depth_ = cells::DepthFor(COLORS);
        g_cursesActive = true;
        debug::SetStderrSuppressed(true);
        wm::SetPaintObserver(OnLabelPainted);
        struct sigaction crash {};
        crash.sa_handler = OnCrash;
        sigemptyset(&crash.sa_mask);
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &crash, &g_previous[i]);
        erase();
        refresh();
    }

private:
    bool ReadKeys() {
        bool any = false;
        wint_t typed = 0;
        for (int got; (got = wget_wch(stdscr, &typed)) != ERR;) {
            any = true;
            if (got == KEY_CODE_YES)
                FunctionKey(static_cast<int>(typed));
            else if (typed == kInterrupt) {
                ending::NoteCause("Ctrl+C");
                wm::ShellClose();  // raw mode takes the key from the terminal's own SIGINT
            }
            else if (cells::KeyInput(static_cast<char32_t>(typed), input_))
                HandleInputLine(input_);
        }
        if (any) {
            idleWakes_ = 0;
            return true;
        }
        // Readable with nothing to read: the terminal has gone (end of input or hang-up).
        pollfd p{inFd_, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
        return ++idleWakes_ < 3;
    }

    void FunctionKey(int key) {
        const char* name = nullptr;
        switch (key) {
        case KEY_RESIZE:
            Redraw();
            return;
        case KEY_ENTER:
            name = "enter";
            break;
        case KEY_BACKSPACE:
            name = "backspace";
            break;
        case KEY_DC:
            name = "delete";
            break;
        case KEY_UP:
            name = "up";
            break;
        case KEY_DOWN:
            name = "down";
            break;
        case KEY_LEFT:
            name = "left";
            break;
        case KEY_RIGHT:
            name = "right";
            break;
        case KEY_HOME:
            name = "home";
            break;
        case KEY_END:
            name = "end";
            break;
        case KEY_PPAGE:
            name = "pageup";
            break;
        case KEY_NPAGE:
            name = "pagedown";
            break;
        case KEY_F(1):
            name = "f1";
            break;
        default:
            return;
        }
        HandleInputLine(name);
    }

    void Resize() {
        winsize size{};
        if (ioctl(outFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
            resize_term(size.ws_row, size.ws_col);
        Redraw();
    }

    void Redraw() {
        erase();
        shownValid_ = false;
        Draw(gdi::Screen());
        clearok(stdscr, TRUE);
        refresh();
    }

    // Wider than this only spreads the texts apart; taller only stretches the picture.
    static constexpr int kMaxCols = 80;
    static constexpr int kMaxRows = 48;

    void CollectLabels(const gdi::Framebuffer& screen) {
        labels_.clear();
        bool ok = false;
        wm::DescribeScene(scene_);
        title_ = scene_.caption;
        ok = scene_.navigationOk;
        RECT okRect = wm::NavigationOkRect();
        std::uint32_t bar = screen.Row(1)[1] & 0xFFFFFF;
        RECT titleRect{6, 0, ok ? okRect.left - 4 : gdi::kScreenWidth - 6, kNavigationBarHeight};
        std::uint32_t ink = InkIn(screen, titleRect, bar);
        cells::Label title;
        title.whole = titleRect;
        title.visible = RECT{0, 0, gdi::kScreenWidth, kNavigationBarHeight};
        title.text = title_;
        title.fg = ink;
        title.bg = bar;
        title.wrap = false;
        title.prefix = false;
        title.middle = true;
        labels_.push_back(title);
        if (ok) {
            cells::Label button = title;
            button.whole = button.visible = okRect;
            button.text = u"ok";
            button.bg = screen.Row(okRect.top + 1)[okRect.left + 1] & 0xFFFFFF;
            button.fg = InkIn(screen, okRect, button.bg);
            button.align = cells::Align::Center;
            labels_.push_back(button);
        }

        backdrops_.clear();
        for (const wm::Scene::Backdrop& b : scene_.backdrops) backdrops_.push_back(cells::Backdrop{b.rect, b.pixel});
        // Only the window in front speaks: rows of text from the windows behind a box would
        // interleave with its own.
        PaintedLabels& painted = ThePainted();
        for (auto it = painted.byWindow.begin(); it != painted.byWindow.end();) {
            auto at = std::lower_bound(scene_.controls.begin(), scene_.controls.end(), it->first,
                                       [](const wm::Scene::Control& c, std::uint32_t v) { return c.hwnd < v; });
            if (at == scene_.controls.end() || at->hwnd != it->first) {
                it = painted.byWindow.erase(it);
                continue;
            }
            const wm::Scene::Control& w = *at;
            DWORD kind = w.style & 0x1F;
            if (kind != SS_ICON && !gdi::IsEmpty(w.visible) && w.inFront) {
                cells::Label label;
                label.whole = w.whole;
                label.visible = w.visible;
                label.text = it->second.text;
                label.fg = it->second.fg;
                label.bg = it->second.bg;
                label.align = kind == SS_CENTER ? cells::Align::Center : kind == SS_RIGHT ? cells::Align::Right : cells::Align::Left;
                label.prefix = !(w.style & SS_NOPREFIX);
                label.middle = (w.style & SS_CENTERIMAGE) != 0;
                labels_.push_back(label);
            }
            ++it;
        }
    }

    void Draw(const gdi::Framebuffer& screen) {
        int cols = std::min(COLS, kMaxCols);
        int rows = std::min(LINES, kMaxRows);
        if (cols <= 0 || rows <= 0) return;
        int left = (COLS - cols) / 2;
        grid_.resize(static_cast<std::size_t>(cols) * rows);
        {
            // The painted texts stay borrowed until the layout is done.
            std::lock_guard lock(ThePainted().lock);
            CollectLabels(screen);
            cells::Layout(backdrops_, labels_, cols, rows, grid_.data());
        }
        // Only the cells that changed since the last draw go to curses: a new second changes a
        // few dozen of the screen's cells, and each one handed over costs a colour pair and a
        // wide character's checks.
        if (shownCols_ != cols || shownRows_ != rows || shownLeft_ != left) {
            shown_.assign(grid_.size(), cells::Cell{});
            shownCols_ = cols;
            shownRows_ = rows;
            shownLeft_ = left;
            shownValid_ = false;
        }
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const std::size_t at = static_cast<std::size_t>(r) * cols + c;
                if (shownValid_ && grid_[at] == shown_[at]) continue;
                shown_[at] = grid_[at];
                cells::Cell cell = grid_[at];
                if (!unicode_ && cell.ch > 0x7F) cell.ch = IsBlock(cell.ch) ? U'#' : U'?';
                int pair = 0;
                if (depth_ != cells::Depth::None) {
                    pair = alloc_pair(cells::TerminalColor(cell.fg, depth_), cells::TerminalColor(cell.bg, depth_));
                    if (pair < 0) pair = 0;
                }
                wchar_t text[2] = {static_cast<wchar_t>(cell.ch), 0};
                cchar_t shown;
                setcchar(&shown, text, A_NORMAL, 0, &pair);
                mvwadd_wch(stdscr, r, left + c, &shown);
            }
        shownValid_ = true;
        refresh();
    }

    SCREEN* screen_;
    FILE* in_;
    FILE* out_;
    int inFd_;
    int outFd_;
    int winch_;
    sigset_t oldMask_;
    bool unicode_ = false;
    cells::Depth depth_ = cells::Depth::None;
    int idleWakes_ = 0;
    std::string input_;
    wm::Scene scene_;
    std::u16string title_;
    std::vector<cells::Label> labels_;
    std::vector<cells::Backdrop> backdrops_;
    std::vector<cells::Cell> grid_;
    // What curses holds: the grid as last handed over, of that size at that column offset.
    std::vector<cells::Cell> shown_;
    int shownCols_ = 0;
    int shownRows_ = 0;
    int shownLeft_ = 0;
    bool shownValid_ = false;
};

}  // namespace

std::unique_ptr<Backend> MakeTerminalOn(int inFd, int outFd, const char* term) {
    if (g_running || !isatty(inFd) || !isatty(outFd)) return nullptr;
    if (!std::setlocale(LC_CTYPE, "") || !IsUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
    int in = dup(inFd);
    int out = dup(outFd);
    FILE* inFile = in >= 0 ? fdopen(in, "r") : nullptr;
    FILE* outFile = out >= 0 ? fdopen(out, "w") : nullptr;
    SCREEN* screen = inFile && outFile ? newterm(term, outFile, inFile) : nullptr;
    if (!screen) {
        if (inFile) std::fclose(inFile); else if (in >= 0) close(in);
        if (outFile) std::fclose(outFile); else if (out >= 0) close(out);
        return nullptr;
    }
    set_term(screen);
    // Size changes come through the wait rather than a handler that would only interrupt it.
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigset_t oldMask;
    pthread_sigmask(SIG_BLOCK, &winch, &oldMask);
    int winchFd = signalfd(-1, &winch, SFD_CLOEXEC | SFD_NONBLOCK);
    auto backend = std::make_unique<TerminalBackend>(screen, inFile, outFile, inFd, outFd, winchFd, oldMask);
    backend->Start();
    static bool atExit = [] { return std::atexit(RestoreTerminal) == 0; }();
    (void)atExit;
    g_running = backend.get();
    return backend;
}

std::unique_ptr<Backend> MakeTerminal() { return MakeTerminalOn(STDIN_FILENO, STDOUT_FILENO, nullptr); }

}  // namespace skv::display
