// The About box in the running program: opened by Ctrl+A, modal, full screen, closed by its ok.
#include <map>

#include "gdi_testing.h"
#include "harness/monitor.h"

using namespace e2e;

namespace {

// Drives the running program with keys and its ok button, and judges the About box from two
// sources. The event trace gives FindBox the box, its controls and the texts they painted;
// snapshots loaded as Pixels show what really reached the screen. Opened and Closed send or await
// changes by counting create and destroy events over the whole run, so their counts include boxes
// opened earlier in the same test. Where a test must know that earlier keys were handled, it feeds
// a receiver packet and waits for its label.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> data;
    std::uint32_t At(int x, int y) const { return data[static_cast<std::size_t>(y) * width + x]; }
    // How many pixels of the rectangle differ between two screens.
    int Differences(const Pixels& other, RECT r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += At(x, y) != other.At(x, y);
        return n;
    }
    std::map<std::uint32_t, int> Colours(RECT r) const {
        std::map<std::uint32_t, int> counts;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) counts[At(x, y)]++;
        return counts;
    }
};

std::optional<Pixels> Load(const std::string& path) {
    Pixels p;
    // An empty path ends as nullopt just as an unreadable image does, so callers assert on the
    // result before using pixels.
    if (path.empty() || !skv::testing::ReadPng(path.c_str(), p.width, p.height, p.data)) return std::nullopt;
    return p;
}

struct Box {
    long long hwnd = 0;
    RECT rect{};
    struct Control {
        long long hwnd;
        RECT rect;
        // The title at creation; what was actually drawn is kept apart in painted.
        std::string text;
        std::string painted;
        long long lines = 0;  // of the last paint
        // The trace's own word, compared with "false"; it stays empty until the control has
        // painted, so an unpainted control fails that comparison too.
        std::string clipped;
    };
    std::vector<Control> controls;
};

// The About box as the trace describes it: its last position and its children's.
Box FindBox(const Program& p) {
    Box box;
    for (const Event& e : p.events()) {
        if (!e.Is("window")) continue;
        std::string op = e.Str("op");
        // The trace gives position and size, while RECT holds edges, with right and bottom
        // exclusive.
        RECT r{static_cast<LONG>(e.Num("x")), static_cast<LONG>(e.Num("y")),
               static_cast<LONG>(e.Num("x") + e.Num("w")), static_cast<LONG>(e.Num("y") + e.Num("h"))};
        if (e.Num("parent") == 0 && e.Str("title") == "About") {
            // A new box replaces the whole record, controls included, so after a reopening the
            // result describes the latest box.
            if (op == "create") box = Box{e.Num("hwnd"), r, {}};
            else if (op == "move" && e.Num("hwnd") == box.hwnd) box.rect = r;
        } else if (box.hwnd && e.Num("parent") == box.hwnd) {
            // Controls stay in order of creation, and the tests index them by it: icon, name,
            // notice.
            if (op == "create") box.controls.push_back({e.Num("hwnd"), r, e.Str("title"), {}, 0, {}});
            else if (op == "move")
                for (auto& c : box.controls)
                    if (c.hwnd == e.Num("hwnd")) c.rect = r;
        }
    }
    // A second pass, once the controls are known; later paints overwrite earlier ones, leaving the
    // last.
    for (const Event& e : p.events())
        if (e.Is("paint"))
            for (auto& c : box.controls)
                if (c.hwnd == e.Num("hwnd")) {
                    c.painted = e.Str("text");
                    c.lines = e.Num("lines");
                    c.clipped = e.Str("clipped");
                }
    return box;
}

int CountBoxes(const Program& p, const char* op) {
    int n = 0;
    for (const Event& e : p.events())
        if (e.Is("window") && e.Str("op") == op && e.Num("parent") == 0 && e.Str("title") == "About") ++n;
    return n;
}

bool Opened(Program& p) {
    // Taken before the key is sent; afterwards the new box might already be counted and the wait
    // would never end well.
    int before = CountBoxes(p, "create");
    p.Input("ctrl+a");
    // Open once a new box has painted its texts.
    return p.WaitFor([&](const Screen&) {
        // Without this check FindBox could return an earlier, closed box whose texts were painted
        // long ago.
        if (CountBoxes(p, "create") <= before) return false;
        Box box = FindBox(p);
        int painted = 0;
        for (const auto& c : box.controls) painted += !c.painted.empty();
        // Name and notice are the two texts the tests compare, so both must be drawn before
        // anything is read.
        return painted >= 2;
    });
}

bool Closed(Program& p) {
    // Fits the first closing of a run. Once one box has been destroyed this holds at once, so a
    // second closing must wait for a count of 2.
    return p.WaitFor([&](const Screen&) { return CountBoxes(p, "destroy") == 1; });
}

const char* const kNotice = "Copyright 2026\nThe Skelvorin project\nhttps://skelvorin.example";

using AboutBox = Monitor;

}  // namespace

TEST_F(AboutBox, FillsTheWorkAreaWithIconNameAndNotice) {
    // Must precede the opening: this is the picture the navigation bar is compared with below.
    std::optional<Pixels> before = Load(program->Snapshot("before.png"));
    ASSERT_TRUE(before) << "no snapshot of the panel";
    ASSERT_TRUE(Opened(*program)) << program->TraceText();
    Box box = FindBox(*program);
    EXPECT_EQ(box.rect.left, 0);
    EXPECT_EQ(box.rect.top, kNavigationBarHeight);
    EXPECT_EQ(box.rect.right, kScreenWidth);
    EXPECT_EQ(box.rect.bottom, kScreenHeight);
    EXPECT_TRUE(program->WaitForEvent([&](const Event& e) {
        return e.Is("window") && e.Str("op") == "foreground" && e.Num("hwnd") == box.hwnd;
    }));

    std::optional<Pixels> open = Load(program->Snapshot("open.png"));
    ASSERT_TRUE(open);
    // Fatal, because the controls are indexed up to 2 from here on.
    ASSERT_EQ(box.controls.size(), 3u);
    RECT screen{0, 0, kScreenWidth, kScreenHeight};
    for (const auto& c : box.controls) {
        EXPECT_GE(c.rect.left, screen.left);
        EXPECT_GE(c.rect.top, kNavigationBarHeight);
        EXPECT_LE(c.rect.right, screen.right);
        EXPECT_LE(c.rect.bottom, screen.bottom);
        EXPECT_GT(c.rect.right, c.rect.left);
        EXPECT_GT(c.rect.bottom, c.rect.top);
    }
    // The icon: its picture of a window, in its own colours.
    auto icon = open->Colours(box.controls[0].rect);
    // Indexing the map gives 0 for a colour that does not occur, so a missing one fails the
    // expectation instead of throwing.
    EXPECT_GT(icon[0x000080], 0) << "title bar";
    EXPECT_GT(icon[0xFFFFFF], 0) << "client area";
    EXPECT_GT(icon[0x808080], 0) << "frame";
    EXPECT_EQ(box.controls[1].painted, "Skelvorin v1.1");
    EXPECT_EQ(box.controls[2].painted, kNotice);
    // Name and notice keep to the lines they were written in, all of them in view.
    EXPECT_EQ(box.controls[1].lines, 1);
    EXPECT_EQ(box.controls[2].lines, 3);
    EXPECT_EQ(box.controls[1].clipped, "false");
    EXPECT_EQ(box.controls[2].clipped, "false");
    for (int i : {1, 2}) {
        auto colours = open->Colours(box.controls[i].rect);
        // A rectangle of one colour is bare background; text adds at least a second.
        EXPECT_GE(colours.size(), 2u) << "control " << i << " shows no text";
    }
    // The navigation bar now names the box and has its ok button.
    RECT okButton{kScreenWidth - 40, 0, kScreenWidth, kNavigationBarHeight};
    RECT title{0, 0, kScreenWidth - 44, kNavigationBarHeight};
    EXPECT_GT(open->Differences(*before, okButton), 0);
    EXPECT_GT(open->Differences(*before, title), 0);

    program->Input("enter");
    EXPECT_TRUE(Closed(*program));
    program->Input("ctrl+q");
    EXPECT_EQ(program->WaitExit(), 0);
}

TEST_F(AboutBox, IsModalAndTheLabelsBehindItGoOn) {
    ASSERT_TRUE(Opened(*program));
    // None of these keys may act while the box is open: no second box, no quitting, no closing.
    // The counts, exit code and port closes below check that.
    program->Input("ctrl+a");
    program->Input("ctrl+q");
    program->Input("escape");
    // The packet is handled after the keys: once its date is on the label, they were too.
    ASSERT_TRUE(FeedUntil(Primary({2024, 12, 21, 9, 5, 0, true}),
                          [](const Screen& s) { return s.text.at(DATE) == "21 Dec 2024 UTC"; }));
    // A packet of the other kind shows that the labels behind the box are still being updated.
    ASSERT_TRUE(FeedUntil(Supplemental({.mode = 4}), [](const Screen& s) { return s.text.at(MODE) == "Recovery"; }));
    EXPECT_EQ(CountBoxes(*program, "create"), 1);
    EXPECT_EQ(CountBoxes(*program, "destroy"), 0);
    EXPECT_FALSE(program->screen().exitCode.has_value());
    EXPECT_EQ(program->screen().portCloses, 0);

    program->Input("enter");
    ASSERT_TRUE(Closed(*program));
    // The same key that did nothing above now quits, and the port is closed exactly once.
    program->Input("ctrl+q");
    EXPECT_EQ(program->WaitExit(), 0);
    EXPECT_EQ(program->screen().portCloses, 1);
}

TEST_F(AboutBox, TheOkButtonClosesIt) {
    ASSERT_TRUE(Opened(*program));
    program->Input("ok");
    ASSERT_TRUE(Closed(*program));
    // Back at the panel, the accelerators work again.
    ASSERT_TRUE(Opened(*program));
    EXPECT_EQ(CountBoxes(*program, "create"), 2);
    program->Input("ok");
    // Closed would be satisfied by the first box's destroy event, so the second closing is awaited
    // by its own count.
    ASSERT_TRUE(program->WaitFor([&](const Screen&) { return CountBoxes(*program, "destroy") == 2; }));
    program->Input("ctrl+q");
    EXPECT_EQ(program->WaitExit(), 0);
}

TEST_F(AboutBox, SecondStartBringsTheBoxForward) {
    ASSERT_TRUE(Opened(*program));
    long long box = FindBox(*program).hwnd;
    // Events before this index include the box's own opening; the loop below looks at what came
    // after the second start.
    std::size_t seen = program->events().size();

    // Shares the first program's port and runtime directory, and is expected to exit with 0
    // without creating a main window.
    Program second({rx.path(), program->runtimeDir(), {}});
    EXPECT_EQ(second.WaitExit(), 0);
    EXPECT_EQ(second.screen().mainWindow, 0);
    // The first goes on serving its box; nothing put the panel in front of it.
    ASSERT_TRUE(FeedUntil(Supplemental({.mode = 6}), [](const Screen& s) { return s.text.at(MODE) == "Disabled"; }));
    for (std::size_t i = seen; i < program->events().size(); ++i) {
        const Event& e = program->events()[i];
        if (e.Is("window") && e.Str("op") == "foreground") {
            EXPECT_EQ(e.Num("hwnd"), box);
        }
    }
    EXPECT_EQ(CountBoxes(*program, "destroy"), 0);
}
