// The desktop-window display. One thread of its own makes every SDL call and blocks in SDL's
// event wait; it hands input to the UI thread through an eventfd and is woken for new frames
// with an event of its own.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "core/ending.h"
#include "core/log.h"
#include "core/rect.h"
#include "core/settings.h"
#include "display/window.h"
#include "window/wm.h"

namespace skv::display {
namespace {

// Shows the framebuffer in an SDL window and turns its keys, clicks and closing into
// window-manager input. Input goes from the SDL thread through Post into inbox_, and OnReadable
// moves it to the window manager on the UI thread. Frames go the other way: Present copies the
// pixels into frame_ and pushes an event, upon which the SDL thread uploads and draws them. mutex_
// guards what both threads touch. Begin has to succeed before anything else is used, and Shutdown
// stops and joins the thread.
constexpr LPARAM kDown = 1;
// Bit 30 alone marks a key that was already down, which is how a held key repeats.
constexpr LPARAM kRepeat = static_cast<LPARAM>(1 | (1u << 30));
constexpr LPARAM kUp = static_cast<LPARAM>(1 | (1u << 30) | (1u << 31));

// Input on its way from the SDL thread to the UI thread.
struct Input {
    enum Kind { Key, Close, Ok } kind = Key;
    UINT message = 0;
    WPARAM key = 0;
    LPARAM data = 0;
};

struct KeyMeaning {
    WPARAM vk = 0;
    WCHAR ch = 0;  // 0: no character
};

// Gives the virtual key and the character for an SDL key. A zero vk means the key has no use here,
// and OnKey drops it.
KeyMeaning Meaning(const SDL_Keysym& k) {
    bool ctrl = (k.mod & KMOD_CTRL) != 0;
    // Shift and Caps Lock cancel each other out, so both together give a small letter.
    bool upper = ((k.mod & KMOD_SHIFT) != 0) != ((k.mod & KMOD_CAPS) != 0);
    SDL_Keycode s = k.sym;
    if (s >= SDLK_a && s <= SDLK_z) {
        int letter = s - SDLK_a;
        // Ctrl wins over the case: Ctrl+C is letter 2 and gives character 3.
        WCHAR ch = ctrl ? static_cast<WCHAR>(letter + 1) : static_cast<WCHAR>((upper ? u'A' : u'a') + letter);
        return {static_cast<WPARAM>('A' + letter), ch};
    }
    // Shift is not looked at for digits, so Shift+1 still gives '1'; with Ctrl there is no
    // character.
    if (s >= SDLK_0 && s <= SDLK_9) return {static_cast<WPARAM>('0' + (s - SDLK_0)), ctrl ? WCHAR{0} : static_cast<WCHAR>(u'0' + (s - SDLK_0))};
    switch (s) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return {VK_RETURN, ctrl ? WCHAR{0x0A} : WCHAR{u'\r'}};
    case SDLK_ESCAPE:
        return {VK_ESCAPE, 0x1B};
    case SDLK_SPACE:
        return {VK_SPACE, u' '};
    case SDLK_TAB:
        return {VK_TAB, u'\t'};
    case SDLK_BACKSPACE:
        return {VK_BACK, 0x08};
    case SDLK_DELETE:
        return {VK_DELETE, 0};
    case SDLK_UP:
        return {VK_UP, 0};
    case SDLK_DOWN:
        return {VK_DOWN, 0};
    case SDLK_LEFT:
        return {VK_LEFT, 0};
    case SDLK_RIGHT:
        return {VK_RIGHT, 0};
    case SDLK_HOME:
        return {VK_HOME, 0};
    case SDLK_END:
        return {VK_END, 0};
    case SDLK_PAGEUP:
        return {VK_PRIOR, 0};
    case SDLK_PAGEDOWN:
        return {VK_NEXT, 0};
    case SDLK_F1:
        return {VK_F1, 0};
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return {VK_CONTROL, 0};
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return {VK_SHIFT, 0};
    default:
        return {};
    }
}


class WindowBackend final : public Backend {
public:
    // The lower bound of 1 also matters for the mouse, whose positions are divided by scale_.
    explicit WindowBackend(int scale) : scale_(std::clamp(scale, 1, settings::kMaxScale)) {}

    // Why the window could not start, for the one line that says so.
    const std::string& Failure() const { return failure_; }
    // Destroying a std::thread that is still joinable would end the process, so the destructor has
    // to go through Shutdown.
    ~WindowBackend() override { Shutdown(); }

    // False when SDL cannot show a window here.
    bool Begin() {
        // Non-blocking, so that the draining loop in OnReadable ends once the counter is empty.
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return false;
        inbox_.reserve(64);
        taken_.reserve(64);
        sdl_ = std::thread([this] { Run(); });
        std::unique_lock lock(mutex_);
        // SDL is set up on its own thread, so the caller waits here until that thread reports
        // success or failure.
        changed_.wait(lock, [this] { return state_ != State::Starting; });
        if (state_ == State::Running) return true;
        lock.unlock();
        // After the join failure_ can be read without a lock, and a later Shutdown has only the
        // eventfd left to close.
        sdl_.join();
        return false;
    }

    settings::Display Kind() const override { return settings::Display::Window; }
    int DescriptorCount() const override { return 1; }
    int Descriptor(int) const override { return wake_; }

    bool OnReadable(int) override {
        std::uint64_t count;
        // The wake-up is drained before the inbox is taken. An input posted in between then causes
        // one needless wake-up; in the other order it could lie in the inbox with no wake-up left.
        while (read(wake_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
        }
        {
            std::lock_guard lock(mutex_);
            // taken_ is empty here, so the swap empties the inbox and holds the lock only briefly.
            // The inputs are handled after the lock is released.
            taken_.swap(inbox_);
        }
        for (const Input& in : taken_) switch (in.kind) {
            case Input::Key:
                wm::QueueKey(in.message, in.key, in.data);
                break;
            case Input::Close:
                wm::QueueShellRequest([] {
                    ending::NoteCause("the window was closed");
                    wm::ShellClose();
                });
                break;
            case Input::Ok:
                wm::QueueShellRequest([] { wm::PressNavigationOk(); });
                break;
            }
        taken_.clear();
        return true;
    }

    void Present(gdi::Framebuffer& screen) override {
        bool wasPending;
        {
            std::lock_guard lock(mutex_);
            // A frame for a window that is not running is dropped.
            if (state_ != State::Running) return;
            std::memcpy(frame_.data(), screen.pixels, sizeof screen.pixels);
            wasPending = framePending_;
            framePending_ = true;
        }
        // One wake-up covers any number of frames drawn before the SDL thread gets to it.
        if (!wasPending) Push(kFrame);
    }

    // The eventfd is closed only after the join, because until then the SDL thread may still write
    // to it in Post. A second call finds nothing to do.
    void Shutdown() override {
        if (sdl_.joinable()) {
            Push(kStop);
            sdl_.join();
        }
        if (wake_ >= 0) close(wake_);
        wake_ = -1;
    }

    bool ReadPicture(WindowPicture& out) {
        std::unique_lock lock(mutex_);
        if (state_ != State::Running) return false;
        // Set before the request is pushed, so the answer cannot come first and then be
        // overwritten by it.
        pictureWanted_ = true;
        lock.unlock();
        Push(kRead);
        lock.lock();
        bool done = changed_.wait_for(lock, std::chrono::seconds(15), [this] { return !pictureWanted_; });
        // Copied while the lock is held again, since the SDL thread writes picture_ under the same
        // mutex.
        if (done) out = picture_;
        return done;
    }

private:
    // Starting becomes Running or Failed, and Running becomes Stopped when the event loop ends.
    enum class State { Starting, Running, Failed, Stopped };
    enum Code { kFrame = 1, kStop, kRead };

    // Other threads reach the SDL thread only this way; SDL_PushEvent may be called from any
    // thread and wakes SDL_WaitEvent.
    void Push(Code code) {
        if (userEvent_ == static_cast<Uint32>(-1)) return;
        SDL_Event e{};
        e.type = userEvent_;
        e.user.code = code;
        SDL_PushEvent(&e);
    }

    void Post(const Input& in) {
        {
            std::lock_guard lock(mutex_);
            // The input has to be in the inbox before the eventfd is written, or the UI thread
            // could wake and find nothing.
            inbox_.push_back(in);
        }
        std::uint64_t one = 1;
        // The result can be ignored: a write refused because the counter is full leaves the
        // descriptor readable anyway.
        [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
    }

    void SetState(State s) {
        std::lock_guard lock(mutex_);
        state_ = s;
        changed_.notify_all();
    }

    void Run() {
        // The shell's signals are the process entry's, not SDL's.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Keeps the enlarged pixels sharp instead of blending them.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        // A 240 x 320 picture needs no graphics processor: the software renderer spares the
        // process the whole GL stack. SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION in
        // the environment still choose otherwise.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            failure_ = std::string("the desktop window cannot start: ") + SDL_GetError();
            return SetState(State::Failed);
        }
        // Needs the video system to be up, and has to come before the window is created from
        // scale_.
        FitScale();
        Uint32 event = SDL_RegisterEvents(1);
        window_ = SDL_CreateWindow("Skelvorin", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, gdi::kScreenWidth * scale_,
                                   gdi::kScreenHeight * scale_, SDL_WINDOW_SHOWN);
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (window_ && !renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_)
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, gdi::kScreenWidth,
                                         gdi::kScreenHeight);
        // Each object is made only if the one before it exists, so a missing texture stands for a
        // failure at any of these steps.
        if (event == static_cast<Uint32>(-1) || !texture_) {
            // The error text is taken before Release, which shuts SDL down. It is stored before
            // the state changes, because Begin reads it after that.
            failure_ = std::string("the desktop window cannot start: ") + SDL_GetError();
            Release();
            return SetState(State::Failed);
        }
        userEvent_ = event;
        SetState(State::Running);

        SDL_Event e;
        bool running = true;
        while (running && SDL_WaitEvent(&e)) {
            // The number is given out by SDL at run time, so it cannot be a case label below.
            if (e.type == userEvent_) {
                running = OnOwnEvent(e.user.code);
                continue;
            }
            switch (e.type) {
            case SDL_QUIT:
                // Closing is only a request to the shell; the window stays and the loop goes on
                // until kStop arrives.
                Post(Input{Input::Close});
                break;
            case SDL_WINDOWEVENT:
                // The texture still holds the last frame, so an uncovered window is redrawn
                // without the UI thread.
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED) Render();
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                OnKey(e.key);
                break;
            case SDL_MOUSEBUTTONDOWN:
                // Window positions are divided by the zoom to get screen pixels: at zoom 3, x =
                // 700 is column 233. A click counts only if both the press and the release fall on
                // the button.
                if (e.button.button == SDL_BUTTON_LEFT) pressedOk_ = Contains(wm::NavigationOkRect(), e.button.x / scale_, e.button.y / scale_);
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && pressedOk_ &&
                    Contains(wm::NavigationOkRect(), e.button.x / scale_, e.button.y / scale_))
                    Post(Input{Input::Ok});
                pressedOk_ = false;
                break;
            default:
                break;
            }
        }
        // SDL's objects are destroyed on the thread that made them.
        Release();
        SetState(State::Stopped);
    }

    // A zoom that would put the title bar or the clock off the screen is cut to what fits.
    void FitScale() {
        SDL_Rect usable{};
        // When the usable area is unknown the zoom stays as asked.
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
        // For a usable area of 1920 x 1040 and a 240 x 320 picture this is min(8, 3) = 3. It never
        // falls below 1, even on a smaller screen.
        int fits = std::max(1, std::min(usable.w / gdi::kScreenWidth, usable.h / gdi::kScreenHeight));
        if (fits >= scale_) return;
        log::Linef(log::Priority::Notice, "skelvorin: a zoom of %d does not fit the %d x %d screen; using %d", scale_,
                   usable.w, usable.h, fits);
        scale_ = fits;
    }

    bool OnOwnEvent(int code) {
        switch (code) {
        case kFrame: {
            std::lock_guard lock(mutex_);
            // Uploaded under the lock, so that Present cannot change the frame halfway through. A
            // row is four bytes a pixel.
            SDL_UpdateTexture(texture_, nullptr, frame_.data(), gdi::kScreenWidth * 4);
            // Cleared in the same locked step as the upload: a frame presented after this pushes
            // its own event, and one presented before it is already in the texture.
            framePending_ = false;
        }
            Render();
            return true;
        case kRead: {
            // The picture is drawn afresh and read before it is presented, because the back
            // buffer's contents are not dependable after a present.
            SDL_RenderClear(renderer_);
            SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
            WindowPicture picture;
            SDL_GetRendererOutputSize(renderer_, &picture.width, &picture.height);
            picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
            if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_XRGB8888, picture.pixels.data(), picture.width * 4) != 0)
                picture = WindowPicture{};
            SDL_RenderPresent(renderer_);
            std::lock_guard lock(mutex_);
            picture_ = std::move(picture);
            // Cleared even when the read failed and the picture is empty, so that the waiting
            // thread does not sit out its time limit.
            pictureWanted_ = false;
            changed_.notify_all();
            return true;
        }
        case kStop:
            return false;
        default:
            return true;
        }
    }

    void OnKey(const SDL_KeyboardEvent& k) {
        KeyMeaning m = Meaning(k.keysym);
        if (!m.vk) return;
        // A release has no character, so it is one message only.
        if (k.type == SDL_KEYUP) return Post(Input{Input::Key, WM_KEYUP, m.vk, kUp});
        LPARAM data = k.repeat ? kRepeat : kDown;
        Post(Input{Input::Key, WM_KEYDOWN, m.vk, data});
        // The character follows its key-down and carries the same data, so a held key repeats
        // both.
        if (m.ch) Post(Input{Input::Key, WM_CHAR, m.ch, data});
    }

    void Render() {
        SDL_RenderClear(renderer_);
        // Without rectangles the whole texture is stretched over the whole window, which is what
        // applies the zoom.
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    // Also cleans up after a setup that stopped halfway, hence the null checks. The order is the
    // reverse of creation, as a texture belongs to its renderer and the renderer to its window.
    void Release() {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        SDL_Quit();
    }

    int scale_;  // the SDL thread's once it runs
    std::string failure_;
    int wake_ = -1;
    std::thread sdl_;
    // Set once by the SDL thread before it reports that it runs; read by the others after.
    Uint32 userEvent_ = static_cast<Uint32>(-1);

    // SDL thread only.
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool pressedOk_ = false;

    std::mutex mutex_;  // over everything below
    std::condition_variable changed_;
    State state_ = State::Starting;
    std::array<std::uint32_t, gdi::kScreenWidth * gdi::kScreenHeight> frame_{};
    // True from the moment a frame is stored until the SDL thread has uploaded it.
    bool framePending_ = false;
    std::vector<Input> inbox_;
    bool pictureWanted_ = false;
    WindowPicture picture_;

    std::vector<Input> taken_;  // UI thread only
};

}  // namespace

// Holds the reason outside the backend, which is destroyed when its start fails.
std::string& LastFailure() {
    static std::string failure;
    return failure;
}

std::unique_ptr<Backend> MakeWindowScaled(int scale) {
    // Without a display server SDL would only fail, slowly; a driver named in the environment
    // (a headless one) is left to try.
    auto unset = [](const char* name) {
        const char* v = std::getenv(name);
        // A variable set to an empty string counts as unset.
        return !v || !*v;
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("SDL_VIDEODRIVER")) {
        LastFailure() = "no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return nullptr;
    }
    auto backend = std::make_unique<WindowBackend>(scale);
    if (!backend->Begin()) {
        LastFailure() = backend->Failure();
        return nullptr;
    }
    return backend;
}

std::unique_ptr<Backend> MakeWindow() { return MakeWindowScaled(settings::Get().scale); }

// The pointer is good only until the next failed start replaces the text.
const char* WindowFailure() { return LastFailure().c_str(); }

bool ReadWindowPicture(Backend& backend, WindowPicture& out) {
    auto* window = dynamic_cast<WindowBackend*>(&backend);
    // Any other kind of display makes the cast null and the answer false.
    return window && window->ReadPicture(out);
}

}  // namespace skv::display
