// The desktop-window display, loaded from its module as the program loads it, on SDL's headless
// video driver: what it shows, and the keys, clicks and closing that reach the program's windows
// through its descriptor; and on a virtual X server, the golden screens as they are drawn.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "display/window_module.h"
#include "gdi/framebuffer.h"
#include "platform.h"
#include "gdi_testing.h"
#include "virtual_screen.h"
#include "window/wm.h"
#include "window_testing.h"

namespace {

struct Seen {
    UINT message;
    WPARAM wParam;
    bool ctrlDown;  // as GetKeyState told the window procedure
};
// Global because the window procedure gets no pointer to the fixture. SetUp empties it, and tests
// with several cases empty it before each.
std::vector<Seen> g_seen;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_COMMAND:
        // The Ctrl state is read here, while the message is handled, because GetKeyState follows
        // the messages taken so far; asked later, it would give the state after the last one. A
        // negative value means the key is down.
        g_seen.push_back({message, wParam, GetKeyState(VK_CONTROL) < 0});
        return 0;
    // DefWindowProcW would destroy the window, and main_ serves the whole suite.
    case WM_CLOSE:
        g_seen.push_back({message, wParam, false});
        return 0;  // stays open for the next test
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// The headless driver's screen is 1024 x 768: room for a zoom of 2, not 3.
constexpr int kScale = 2;

// Loaded at the first call and kept for the process. A failed load is kept as well, as null, so
// the tests check the result before they use it.
const skv::display::window_module::Module* Module() {
    static const auto* module = skv::display::LoadWindowModule();
    return module;
}
// Goes through the module's own function, so Module() must not be null here.
bool ReadWindowPicture(skv::display::Backend& backend, skv::display::WindowPicture& out) {
    return Module()->readPicture(backend, out);
}

class DesktopWindow : public ::testing::Test {
protected:
    // Runs once, before any backend is made, so the driver variable is in place when SDL starts
    // its video. Nothing can be asserted about the window here to good effect, so SetUp checks
    // main_.
    static void SetUpTestSuite() {
        // Never a real window, whatever display the machine has.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        WNDCLASSW wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = u"DesktopWindowTest";
        RegisterClassW(&wc);
        main_ = CreateWindowExW(0, u"DesktopWindowTest", u"Main", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    }

    void SetUp() override {
        ASSERT_NE(main_, nullptr);
        ASSERT_NE(Module(), nullptr) << skv::display::WindowFailure();
        backend_ = Module()->make(kScale);
        // Skipping leaves backend_ null, and TearDown still runs, hence its check for null.
        if (!backend_) GTEST_SKIP() << "no SDL video driver starts here";
        SetForegroundWindow(main_);
        skv::testing::DispatchPending();
        // Cleared after the dispatch, so that messages from activating the window do not count as
        // the test's input.
        g_seen.clear();
    }
    void TearDown() override {
        // After the zoom test this is a second Shutdown of the same backend, so repeating it has
        // to do no harm.
        if (backend_) backend_->Shutdown();
    }

    // SDL copies the event into its queue, so a local one will do. The result is 1 when the event
    // was queued, 0 when a filter dropped it and negative on an error.
    static void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    // The scancode stays zero, so the key code and the modifiers are all the backend has to work
    // with.
    static SDL_Event Key(Uint32 type, SDL_Keycode sym, Uint16 mod) {
        SDL_Event e{};
        e.type = type;
        e.key.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        return e;
    }
    // The position is in window pixels, with the zoom already applied, unlike the rectangles in
    // screen pixels.
    static SDL_Event Button(Uint32 type, int x, int y) {
        SDL_Event e{};
        e.type = type;
        e.button.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        return e;
    }

    // Serves the backend's descriptor as the UI thread's wait would, until `count` messages
    // reached the window or a generous deadline passed.
    void Deliver(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (g_seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{backend_->Descriptor(0), POLLIN, 0};
            // Waiting 100 ms at a time lets pending messages be dispatched and the deadline be
            // checked when no event comes.
            if (poll(&p, 1, 100) == 1) {
                ASSERT_TRUE(backend_->OnReadable(p.fd));
            }
            skv::testing::DispatchPending();
        }
    }
    static HWND main_;
    std::unique_ptr<skv::display::Backend> backend_;
};
HWND DesktopWindow::main_ = nullptr;

TEST_F(DesktopWindow, ShowsTheScreenZoomedPixelForPixel) {
    skv::gdi::Framebuffer& screen = skv::gdi::Screen();
    skv::gdi::FillScreenRect(skv::gdi::kScreenRect, 0x204060);
    // Right and bottom lie outside a RECT, so this covers x 10 and y 20 alone.
    skv::gdi::FillScreenRect(RECT{10, 20, 11, 21}, 0xFF8000);  // one pixel
    skv::gdi::FillScreenRect(RECT{239, 319, 240, 320}, 0x00FF00);
    backend_->Present(screen, skv::gdi::kScreenRect);

    skv::display::WindowPicture picture;
    ASSERT_TRUE(ReadWindowPicture(*backend_, picture));
    ASSERT_EQ(picture.width, 240 * kScale);
    ASSERT_EQ(picture.height, 320 * kScale);
    // Rows follow one another without a gap, and the mask drops the top byte, which is no part of
    // the colour.
    auto at = [&](int x, int y) { return picture.pixels[static_cast<std::size_t>(y) * picture.width + x] & 0xFFFFFF; };
    // At zoom 2 the screen pixel (10, 20) fills window columns 20 and 21 in rows 40 and 41.
    for (int dy = 0; dy < kScale; ++dy)
        for (int dx = 0; dx < kScale; ++dx) EXPECT_EQ(at(10 * kScale + dx, 20 * kScale + dy), 0xFF8000u) << dx << "," << dy;
    // Window pixel (19, 40) belongs to screen pixel (9, 20), the left neighbour; the next two
    // checks look to the right and below.
    EXPECT_EQ(at(10 * kScale - 1, 20 * kScale), 0x204060u) << "nearest neighbour: nothing bleeds";
    EXPECT_EQ(at(11 * kScale, 20 * kScale), 0x204060u);
    EXPECT_EQ(at(10 * kScale, 21 * kScale), 0x204060u);
    EXPECT_EQ(at(240 * kScale - 1, 320 * kScale - 1), 0x00FF00u);

    // Frames presented faster than they are shown: the last one wins.
    skv::gdi::FillScreenRect(skv::gdi::kScreenRect, 0x111111);
    backend_->Present(screen, skv::gdi::kScreenRect);
    skv::gdi::FillScreenRect(skv::gdi::kScreenRect, 0x222222);
    backend_->Present(screen, skv::gdi::kScreenRect);
    // Both frames were presented before this read, so the window must hold the second and not a
    // frame left waiting.
    ASSERT_TRUE(ReadWindowPicture(*backend_, picture));
    EXPECT_EQ(at(0, 0), 0x222222u);

    // Only what changed is handed over: every change reaches the window, however many come
    // before it shows them, and the rest of the picture stays as it was.
    const RECT first{0, 0, 3, 2};
    const RECT second{200, 300, 240, 320};
    skv::gdi::FillScreenRect(first, 0x0000AA);
    backend_->Present(screen, first);
    skv::gdi::FillScreenRect(second, 0xAA0000);
    backend_->Present(screen, second);
    // Two separate rectangles are outstanding at this point. A backend that remembered just the
    // latest would lose the first.
    ASSERT_TRUE(ReadWindowPicture(*backend_, picture));
    // (2, 1) is the last pixel inside the first rectangle and (3, 0) lies just right of it;
    // likewise (239, 319) is inside the second and (199, 319) just left of it.
    EXPECT_EQ(at(2 * kScale, 1 * kScale), 0x0000AAu);
    EXPECT_EQ(at(3 * kScale, 0), 0x222222u);
    EXPECT_EQ(at(239 * kScale, 319 * kScale), 0xAA0000u);
    EXPECT_EQ(at(199 * kScale, 319 * kScale), 0x222222u);
}

TEST_F(DesktopWindow, KeysArriveWithTheirCodesAndCharacters) {
    // One key press and release. The modifiers travel in the event itself, with no event for the
    // Shift key, so the character has to follow them while the key code stays the capital letter.
    struct Case {
        const char* name;
        SDL_Keycode sym;
        Uint16 mod;
        WPARAM vk;
        WPARAM ch;  // 0: none expected
    };
    const Case cases[] = {
        {"letter", SDLK_a, KMOD_NONE, 'A', u'a'},
        {"shifted letter", SDLK_a, KMOD_LSHIFT, 'A', u'A'},
        {"caps lock", SDLK_z, KMOD_CAPS, 'Z', u'Z'},
        {"digit", SDLK_7, KMOD_NONE, '7', u'7'},
        {"enter", SDLK_RETURN, KMOD_NONE, VK_RETURN, u'\r'},
        {"escape", SDLK_ESCAPE, KMOD_NONE, VK_ESCAPE, 0x1B},
        {"arrow", SDLK_DOWN, KMOD_NONE, VK_DOWN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_seen.clear();
        Push(Key(SDL_KEYDOWN, c.sym, c.mod));
        Push(Key(SDL_KEYUP, c.sym, c.mod));
        // The character comes between press and release, because it is made from the press. Keys
        // without one, such as the arrow, give two messages instead of three.
        std::vector<UINT> expected{WM_KEYDOWN};
        if (c.ch) expected.push_back(WM_CHAR);
        expected.push_back(WM_KEYUP);
        Deliver(expected.size());
        // Checked before the loop, which indexes g_seen by the expected count.
        ASSERT_EQ(g_seen.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(g_seen[i].message, expected[i]) << i;
            EXPECT_EQ(g_seen[i].wParam, g_seen[i].message == WM_CHAR ? c.ch : c.vk) << i;
        }
    }
}

// Four events make five messages, as the letter also brings a character: 'Q' is 0x51, and with
// Ctrl it becomes 0x51 - 0x40 = 0x11. At its own release Ctrl already counts as up, so the last
// entry is false.
TEST_F(DesktopWindow, CtrlIsHeldWhileTheLetterGoesDown) {
    Push(Key(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL));
    Push(Key(SDL_KEYDOWN, SDLK_q, KMOD_LCTRL));
    Push(Key(SDL_KEYUP, SDLK_q, KMOD_LCTRL));
    Push(Key(SDL_KEYUP, SDLK_LCTRL, KMOD_NONE));
    Deliver(5);
    ASSERT_EQ(g_seen.size(), 5u);
    const Seen expected[] = {
        {WM_KEYDOWN, VK_CONTROL, true}, {WM_KEYDOWN, 'Q', true}, {WM_CHAR, 0x11, true},
        {WM_KEYUP, 'Q', true},          {WM_KEYUP, VK_CONTROL, false},
    };
    // Compared field by field, since Seen has no comparison of its own, and a failure then names
    // the field and the position.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g_seen[i].message, expected[i].message) << i;
        EXPECT_EQ(g_seen[i].wParam, expected[i].wParam) << i;
        EXPECT_EQ(g_seen[i].ctrlDown, expected[i].ctrlDown) << i;
    }
}

TEST_F(DesktopWindow, ClosingTheWindowClosesTheMainWindow) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    Deliver(1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_CLOSE));
}

// The screen is 240 x 320, so zoom 3 would need 720 x 960, taller than the driver's 768 rows. Each
// larger request therefore ends at 2, which is 480 x 640.
TEST_F(DesktopWindow, AZoomTooLargeForTheScreenIsCutToWhatFits) {
    // The backend from SetUp is shut down before another is made, and the loop does the same after
    // each of its own.
    backend_->Shutdown();
    for (int asked : {3, 4, 16}) {
        SCOPED_TRACE(asked);
        backend_ = Module()->make(asked);
        ASSERT_NE(backend_, nullptr);
        skv::display::WindowPicture picture;
        backend_->Present(skv::gdi::Screen(), skv::gdi::kScreenRect);
        ASSERT_TRUE(ReadWindowPicture(*backend_, picture));
        EXPECT_EQ(picture.width, 480);
        EXPECT_EQ(picture.height, 640);
        backend_->Shutdown();
    }
}

TEST_F(DesktopWindow, AClickOnTheOkButtonPressesIt) {
    RECT ok = skv::wm::NavigationOkRect();
    // Halved first and then zoomed, so this is the first window pixel of a screen pixel. At zoom
    // 2, insideX + 1 still lies in that same screen pixel.
    int insideX = (ok.left + ok.right) / 2 * kScale;
    int insideY = (ok.top + ok.bottom) / 2 * kScale;
    struct Case {
        const char* name;
        bool buttonShown;
        POINT down;
        POINT up;
        bool pressed;
    };
    // The button's right edge is outside it. With right = R, window column 2R - 1 belongs to
    // screen column R - 1, the last inside, and column 2R to R, the first outside. A press needs
    // both the button down and its release inside.
    const Case cases[] = {
        {"click inside", true, {insideX, insideY}, {insideX + 1, insideY}, true},
        {"its last pixel", true, {ok.right * kScale - 1, ok.bottom * kScale - 1}, {ok.right * kScale - 1, ok.bottom * kScale - 1}, true},
        {"just outside", true, {ok.right * kScale, insideY}, {ok.right * kScale, insideY}, false},
        {"dragged off before release", true, {insideX, insideY}, {insideX, 200 * kScale}, false},
        {"dragged on from elsewhere", true, {insideX, 200 * kScale}, {insideX, insideY}, false},
        {"no button shown", false, {insideX, insideY}, {insideX, insideY}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        skv::wm::SetNavigationOk(main_, c.buttonShown);
        g_seen.clear();
        Push(Button(SDL_MOUSEBUTTONDOWN, c.down.x, c.down.y));
        Push(Button(SDL_MOUSEBUTTONUP, c.up.x, c.up.y));
        // A key behind the click shows that everything the click caused has arrived.
        Push(Key(SDL_KEYDOWN, SDLK_F1, KMOD_NONE));
        // F1 brings a key-down and no character, and its release is not sent, so it adds one
        // message. A press that should not have happened would arrive before it and spoil the
        // comparison.
        Deliver(c.pressed ? 2 : 1);
        std::vector<UINT> expected;
        if (c.pressed) expected.push_back(WM_COMMAND);
        expected.push_back(WM_KEYDOWN);
        std::vector<UINT> got;
        for (const Seen& seen : g_seen) got.push_back(seen.message);
        EXPECT_EQ(got, expected);
        // The comparison above does not end the test when it fails, so an empty list must not be
        // indexed.
        if (c.pressed && !g_seen.empty()) {
            // The low word of a WM_COMMAND's wParam is the identifier of the control.
            EXPECT_EQ(LOWORD(g_seen[0].wParam), IDOK);
        }
    }
    // main_ is shared by the suite, so the button must not stay for the next test.
    skv::wm::SetNavigationOk(main_, false);
}

// What the X server's window holds is what the program drew, every pixel at its zoom: the golden
// screens (which the headless snapshots are compared with) are what a desktop user sees.
TEST(DesktopWindowOnX, ShowsTheGoldenScreensPixelForPixel) {
    ASSERT_EQ(std::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: scripts/deps installs it";
    VirtualScreen server(1024, 768);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ASSERT_NE(Module(), nullptr) << skv::display::WindowFailure();
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // Copied, because the pointer from getenv may no longer be valid once the environment changes.
    const std::string kept = driver ? driver : "";
    // The other suite sets the headless driver for the whole process; without this SDL would use
    // it here as well and not open a window on the X server.
    unsetenv("SDL_VIDEODRIVER");
    setenv("DISPLAY", server.display().c_str(), 1);
    auto backend = Module()->make(kScale);
    // Put back before the ASSERT below, which leaves the test at once if it fails.
    if (driver) setenv("SDL_VIDEODRIVER", kept.c_str(), 1);
    ASSERT_NE(backend, nullptr) << Module()->failure();

    for (const char* name : {"panel", "holdover", "about"}) {
        SCOPED_TRACE(name);
        std::string path = std::string(SKV_SOURCE_DIR) + "/tests/golden/" + name + ".png";
        int width = 0, height = 0;
        std::vector<std::uint32_t> golden;
        ASSERT_TRUE(skv::testing::ReadPng(path.c_str(), width, height, golden)) << path;
        // Both sizes are checked before the copy, which writes as many pixels as the picture has
        // into the screen's buffer.
        ASSERT_EQ(width, skv::gdi::kScreenWidth);
        ASSERT_EQ(height, skv::gdi::kScreenHeight);
        skv::gdi::Framebuffer& screen = skv::gdi::Screen();
        std::copy(golden.begin(), golden.end(), screen.pixels);
        backend->Present(screen, skv::gdi::kScreenRect);

        skv::display::WindowPicture picture;
        ASSERT_TRUE(ReadWindowPicture(*backend, picture));
        ASSERT_EQ(picture.width, width * kScale);
        ASSERT_EQ(picture.height, height * kScale);
        // Counted rather than expected one by one: a wrong picture could otherwise report up to
        // 480 x 640 = 307200 failures.
        int differing = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                // Dividing by the zoom leads back to the screen pixel: window (479, 639) is screen
                // (239, 319), index 319 * 240 + 239 = 76799. The golden value is compared
                // unmasked, so its top byte must be zero.
                std::uint32_t want = golden[static_cast<std::size_t>(y / kScale) * width + x / kScale];
                if ((picture.pixels[static_cast<std::size_t>(y) * picture.width + x] & 0xFFFFFF) != want) ++differing;
            }
        EXPECT_EQ(differing, 0);
    }
    backend->Shutdown();
}

}  // namespace
