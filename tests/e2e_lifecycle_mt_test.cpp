// The program's ways in and out: every way of ending, a second start, a missing port.
#include <csignal>

#include "harness/monitor.h"

using namespace e2e;

TEST(MonitorLifecycle, EveryWayOutEndsWithZeroAndClosesThePortOnce) {
    struct Way {
        const char* name;
        std::function<void(Program&)> act;
    };
    const Way ways[] = {
        {"ctrl+q", [](Program& p) { p.Input("ctrl+q"); }},
        {"the shell's close", [](Program& p) { p.Input("close"); }},
        {"hiding the window", [](Program& p) { p.Input("hide"); }},
        {"SIGTERM", [](Program& p) { p.Signal(SIGTERM); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Receiver rx;
        ASSERT_TRUE(rx.ok());
        Program program({rx.path(), {}, {}});
        ASSERT_TRUE(WaitShown(program)) << program.Stderr();
        way.act(program);
        std::optional<int> code = program.WaitExit();
        ASSERT_TRUE(code.has_value()) << "still running";
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(program.screen().exitCode, 0);
        EXPECT_EQ(program.screen().portOpens, 1);
        EXPECT_EQ(program.screen().portCloses, 1);
        // The main window goes away through its own destruction, not by the process dying.
        EXPECT_TRUE(program.WaitForEvent([&](const Event& e) {
            return e.Is("window") && e.Str("op") == "destroy" && e.Num("hwnd") == program.screen().mainWindow;
        }));
        ExpectNoSanitizerReport(program);
    }
}

TEST(MonitorLifecycle, SecondStartBringsTheFirstForwardAndEnds) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    Program first({rx.path(), {}, {}});
    ASSERT_TRUE(WaitShown(first)) << first.Stderr();

    const std::size_t before = first.events().size();
    Program second({rx.path(), first.runtimeDir(), {}});
    std::optional<int> code = second.WaitExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(CountEvents(second, "window", "create"), 0) << second.TraceText();
    EXPECT_EQ(CountEvents(second, "port"), 0);
    EXPECT_EQ(CountEvents(second, "msgbox"), 0);
    // The first was already in front: it is brought forward all the same, and says so.
    const long long main = first.events().front().Num("hwnd");
    EXPECT_EQ(first.screen().mainWindow, main);
    EXPECT_TRUE(first.WaitFor([&](const Screen&) {
        for (std::size_t i = before; i < first.events().size(); ++i) {
            const Event& e = first.events()[i];
            if (e.Is("window") && e.Str("op") == "foreground" && e.Num("hwnd") == main) return true;
        }
        return false;
    })) << first.TraceText();

    // The first runs on, untouched by the second.
    first.Input("ctrl+q");
    EXPECT_EQ(first.WaitExit(), 0);
    EXPECT_EQ(first.screen().portCloses, 1);
    ExpectNoSanitizerReport(first);
    ExpectNoSanitizerReport(second);
}

TEST(MonitorLifecycle, InstancesWithTheirOwnRuntimeDirectoriesDoNotMeet) {
    Receiver rxA, rxB;
    ASSERT_TRUE(rxA.ok() && rxB.ok());
    Program a({rxA.path(), {}, {}});
    Program b({rxB.path(), {}, {}});
    EXPECT_TRUE(WaitShown(a)) << a.Stderr();
    EXPECT_TRUE(WaitShown(b)) << b.Stderr();
    a.Input("ctrl+q");
    b.Input("ctrl+q");
    EXPECT_EQ(a.WaitExit(), 0);
    EXPECT_EQ(b.WaitExit(), 0);
}

TEST(MonitorLifecycle, MissingPortShowsItsBoxAndEndsWithoutShowingTheWindow) {
    Program program({"/nonexistent/skelvorin-no-such-port", {}, {}});
    std::optional<int> code = program.WaitExit();
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(CountEvents(program, "msgbox"), 1) << program.TraceText();
    const Screen& s = program.screen();
    ASSERT_NE(s.mainWindow, 0) << "the window exists before the port is opened";
    // The message loop never ran: no label ever painted.
    for (const Event& e : program.events()) {
        if (e.Is("paint")) {
            EXPECT_EQ(s.idOf.count(e.Num("hwnd")), 0u) << "label " << e.Num("id") << " painted";
        }
        if (e.Is("msgbox")) {
            EXPECT_FALSE(e.Str("text").empty());
        }
    }
    EXPECT_TRUE(program.WaitForEvent([&](const Event& e) {
        return e.Is("window") && e.Str("op") == "destroy" && e.Num("hwnd") == s.mainWindow;
    }));
    EXPECT_EQ(CountEvents(program, "port", "close"), 0);
    EXPECT_FALSE(program.Stderr().empty());
    ExpectNoSanitizerReport(program);
}
