// The desktop-window display, the window module's whole content. One thread of its own makes
// every SDL call and blocks in SDL's event wait; it hands input to the UI thread through an
// eventfd and is woken for new frames with an event of its own. It reaches the program only
// through the host's table.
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
#include <type_traits>
#include <vector>

#include <SDL.h>

#include "core/rect.h"
#include "core/settings.h"
#include "display/window_module.h"
#include "gdi/framebuffer.h"
#include "platform/window.h"

namespace skv::display {
namespace {

// Set once by the entry, before anything else here runs.
const window_module::Host* g_host = nullptr;

constexpr LPARAM kDown = 1;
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

KeyMeaning Meaning(const SDL_Keysym& k) {
    bool ctrl = (k.mod & KMOD_CTRL) != 0;
    bool upper = ((k.mod & KMOD_SHIFT) != 0) != ((k.mod & KMOD_CAPS) != 0);
    SDL_Keycode s = k.sym;
    if (s >= SDLK_a && s <= SDLK_z) {
        int letter = s - SDLK_a;
        WCHAR ch = ctrl ? static_cast<WCHAR>(letter + 1) : static_cast<WCHAR>((upper ? u'A' : u'a') + letter);
        return {static_cast<WPARAM>('A' + letter), ch};
    }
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
    explicit WindowBackend(int scale) : scale_(std::clamp(scale, 1, settings::kMaxScale)) {}

    // Why the window could not start, for the one line that says so.
    const std::string& Failure() const { return failure_; }
    ~WindowBackend() override { Shutdown(); }

    // False when SDL cannot show a window here.
    bool Begin() {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return false;
        inbox_.reserve(64);
        taken_.reserve(64);
        sdl_ = std::thread([this] { Run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return state_ != State::Starting; });
        if (state_ == State::Running) return true;
        lock.unlock();
        sdl_.join();
        return false;
    }

    settings::Display Kind() const override { return settings::Display::Window; }
    int DescriptorCount() const override { return 1; }
    int Descriptor(int) const override { return wake_; }

    bool OnReadable(int) override {
        std::uint64_t count;
        while (read(wake_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
        }
        {
            std::lock_guard lock(mutex_);
            taken_.swap(inbox_);
        }
        for (const Input& in : taken_) switch (in.kind) {
            case Input::Key:
                g_host->queueKey(in.message, in.key, in.data);
                break;
            case Input::Close:
                g_host->queueClose();
                break;
            case Input::Ok:
                g_host->queueOk();
                break;
            }
        taken_.clear();
        return true;
    }

    // Only what changed is copied and handed to the texture: at rest a new second changes a
    // few labels, not the screen.
    void Present(gdi::Framebuffer& screen, const RECT& changed) override {
        const RECT r = Intersect(changed, gdi::kScreenRect);
        if (IsEmpty(r)) return;
        bool wasPending;
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::Running) return;
            for (LONG y = r.top; y < r.bottom; ++y)
                std::memcpy(&frame_[static_cast<std::size_t>(y) * gdi::kScreenWidth + r.left], screen.Row(y) + r.left,
                            static_cast<std::size_t>(r.right - r.left) * sizeof(std::uint32_t));
            wasPending = framePending_;
            pendingRect_ = wasPending ? Union(pendingRect_, r) : r;
            framePending_ = true;
        }
        // One wake-up covers any number of frames drawn before the SDL thread gets to it.
        if (!wasPending) Push(kFrame);
    }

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
        pictureWanted_ = true;
        lock.unlock();
        Push(kRead);
        lock.lock();
        bool done = changed_.wait_for(lock, std::chrono::seconds(15), [this] { return !pictureWanted_; });
        if (done) out = picture_;
        return done;
    }

private:
    enum class State { Starting, Running, Failed, Stopped };
    enum Code { kFrame = 1, kStop, kRead };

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
            inbox_.push_back(in);
        }
        std::uint64_t one = 1;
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
        FitScale();
        Uint32 event = SDL_RegisterEvents(1);
        window_ = SDL_CreateWindow("Skelvorin", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, gdi::kScreenWidth * scale_,
                                   gdi::kScreenHeight * scale_, SDL_WINDOW_SHOWN);
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (window_ && !renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_)
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, gdi::kScreenWidth,
                                         gdi::kScreenHeight);
        if (event == static_cast<Uint32>(-1) || !texture_) {
            failure_ = std::string("the desktop window cannot start: ") + SDL_GetError();
            Release();
            return SetState(State::Failed);
        }
        userEvent_ = event;
        SetState(State::Running);

        SDL_Event e;
        bool running = true;
        while (running && SDL_WaitEvent(&e)) {
            if (e.type == userEvent_) {
                running = OnOwnEvent(e.user.code);
                continue;
            }
            switch (e.type) {
            case SDL_QUIT:
                Post(Input{Input::Close});
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED) Render();
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                OnKey(e.key);
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) pressedOk_ = Contains(g_host->navigationOkRect(), e.button.x / scale_, e.button.y / scale_);
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && pressedOk_ &&
                    Contains(g_host->navigationOkRect(), e.button.x / scale_, e.button.y / scale_))
                    Post(Input{Input::Ok});
                pressedOk_ = false;
                break;
            default:
                break;
            }
        }
        Release();
        SetState(State::Stopped);
    }

    // A zoom that would put the title bar or the clock off the screen is cut to what fits.
    void FitScale() {
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
        int fits = std::max(1, std::min(usable.w / gdi::kScreenWidth, usable.h / gdi::kScreenHeight));
        if (fits >= scale_) return;
        char line[128];
        std::snprintf(line, sizeof line, "skelvorin: a zoom of %d does not fit the %d x %d screen; using %d", scale_,
                      usable.w, usable.h, fits);
        g_host->line(log::Priority::Notice, line);
        scale_ = fits;
    }

    bool OnOwnEvent(int code) {
        switch (code) {
        case kFrame: {
            std::lock_guard lock(mutex_);
            const RECT& r = pendingRect_;
            SDL_Rect area{r.left, r.top, r.right - r.left, r.bottom - r.top};
            SDL_UpdateTexture(texture_, &area, &frame_[static_cast<std::size_t>(r.top) * gdi::kScreenWidth + r.left],
                              gdi::kScreenWidth * 4);
            framePending_ = false;
        }
            Render();
            return true;
        case kRead: {
            SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
            WindowPicture picture;
            SDL_GetRendererOutputSize(renderer_, &picture.width, &picture.height);
            picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
            if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_XRGB8888, picture.pixels.data(), picture.width * 4) != 0)
                picture = WindowPicture{};
            SDL_RenderPresent(renderer_);
            std::lock_guard lock(mutex_);
            picture_ = std::move(picture);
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
        if (k.type == SDL_KEYUP) return Post(Input{Input::Key, WM_KEYUP, m.vk, kUp});
        LPARAM data = k.repeat ? kRepeat : kDown;
        Post(Input{Input::Key, WM_KEYDOWN, m.vk, data});
        if (m.ch) Post(Input{Input::Key, WM_CHAR, m.ch, data});
    }

    // The texture stretched over the whole window leaves nothing to clear first.
    void Render() {
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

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
    bool framePending_ = false;
    RECT pendingRect_{0, 0, 0, 0};  // what changed in frame_ since the texture last took it
    std::vector<Input> inbox_;
    bool pictureWanted_ = false;
    WindowPicture picture_;

    std::vector<Input> taken_;  // UI thread only
};

std::string& LastFailure() {
    static std::string failure;
    return failure;
}

std::unique_ptr<Backend> Make(int scale) {
    auto backend = std::make_unique<WindowBackend>(scale);
    if (!backend->Begin()) {
        LastFailure() = backend->Failure();
        return nullptr;
    }
    return backend;
}

const char* Failure() { return LastFailure().c_str(); }

bool ReadPicture(Backend& backend, WindowPicture& out) {
    auto* window = dynamic_cast<WindowBackend*>(&backend);
    return window && window->ReadPicture(out);
}

constexpr window_module::Module kModule{window_module::kVersion, Make, Failure, ReadPicture};

}  // namespace
}  // namespace skv::display

// The one symbol the module exports (its version script hides the rest).
extern "C" [[gnu::visibility("default")]] const skv::display::window_module::Module* skv_window_module(const skv::display::window_module::Host* host) {
    static_assert(std::is_same_v<decltype(&skv_window_module), skv::display::window_module::Entry>);
    if (!host || host->version != skv::display::window_module::kVersion) return nullptr;
    skv::display::g_host = host;
    return &skv::display::kModule;
}
