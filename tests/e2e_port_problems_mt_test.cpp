// What a user reads when the port cannot be had, and which monitors meet: one per device.
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "harness/monitor.h"
#include "instance/instance_dir.h"
#include "serial/port_problem.h"

using namespace e2e;

namespace {

// Each case starts a fresh program that must end by itself with status 1. The box keeps its
// general wording, while the line on standard error carries the path and the reason.
TEST(PortProblems, EachFailureIsOneLineWithTheDeviceAndTheReasonBesideTheUnchangedBox) {
    Receiver locked;
    ASSERT_TRUE(locked.ok());
    // Another program's lock on the line, taken the way the monitor takes its own.
    int holder = open(locked.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes a lock already taken fail the test at once instead of hanging it. The lock
    // lasts as long as this descriptor is open, so it must stay open until all cases have run.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    std::string plainFile = MakeTempDir() + "/not-a-port";
    { std::ofstream(plainFile) << "x"; }

    struct Case {
        const char* name;
        std::string port;
        std::string box;
        std::string line;
    };
    // The first three fail while the port is being opened or locked. /dev/null opens but is no
    // terminal, so it gets as far as the set-up and brings the other box and "cannot configure".
    const Case cases[] = {
        {"missing", "/nonexistent/skelvorin-no-such-port", "Could not open serial port",
         "skelvorin: cannot open COM1: (/nonexistent/skelvorin-no-such-port): No such file or directory"},
        {"a plain file", plainFile, "Could not open serial port",
         "skelvorin: cannot open COM1: (" + plainFile + "): not a serial device"},
        {"locked by another program", locked.path(), "Could not open serial port",
         "skelvorin: cannot open COM1: (" + locked.path() + "): in use: another program holds a lock on it (flock)"},
        {"a device that is no line", "/dev/null", "Unable to configure the serial port",
         "skelvorin: cannot configure COM1: (/dev/null): not a terminal line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program({c.port, {}, {}});
        std::optional<int> code = program.WaitExit();
        ASSERT_TRUE(code.has_value()) << "still running";
        EXPECT_EQ(*code, 1);
        // Must stop the test when it fails: with no box at all, the loop below would check nothing
        // and pass.
        ASSERT_EQ(CountEvents(program, "msgbox"), 1) << program.TraceText();
        for (const Event& e : program.events()) {
            if (e.Is("msgbox")) {
                EXPECT_EQ(e.Str("text"), c.box);
            }
        }
        std::vector<std::string> lines = OtherLines(program.Stderr());
        // Compares whole lines, so extra words around the reason fail as well as a line printed
        // twice.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << program.Stderr();
        // The box's own line with the headless display, and this one: nothing else.
        EXPECT_EQ(lines.size(), 2u) << program.Stderr();
        EXPECT_EQ(Lines(program.Stderr()).back(),
                  "skelvorin: ending: the serial port could not be opened or set up (exit status 1)");
        ExpectNoSanitizerReport(program);
    }
    close(holder);
    unlink(plainFile.c_str());
    // rmdir removes only an empty directory, so the file has to go first.
    rmdir(plainFile.substr(0, plainFile.rfind('/')).c_str());
}

// Calls the function that words the line directly with a step and an error number, so no such
// device is needed and the rights of the user running the test don't matter.
TEST(PortProblems, PermissionGivesTheGroupHintAndTheKindOfLockIsNamed) {
    using skv::serial::OpenProblemLine;
    using skv::serial::OpenStep;
    struct Case {
        OpenStep step;
        int error;
        std::string tail;
    };
    // Step and error together choose the reason. EBUSY on opening and EWOULDBLOCK on locking both
    // read "in use" but name different locks; EACCES adds the group hint; ENXIO has no wording of
    // its own here and shows the system's text.
    const Case cases[] = {
        {OpenStep::Open, EACCES,
         "Permission denied; serial devices belong to the group dialout: sudo usermod -aG dialout $USER, then log in "
         "again"},
        {OpenStep::Open, EBUSY, "in use: another program has it open for exclusive use (TIOCEXCL)"},
        {OpenStep::Flock, EWOULDBLOCK, "in use: another program holds a lock on it (flock)"},
        {OpenStep::Open, ENXIO, "No such device or address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(OpenProblemLine("COM1:", "/dev/ttyUSB0", c.step, c.error),
                  "skelvorin: cannot open COM1: (/dev/ttyUSB0): " + c.tail);
    }
    // A path from the environment cannot break the line or drive the terminal.
    std::string shown = OpenProblemLine("COM1:", "/dev/x\n\x1b[2J", OpenStep::Open, ENOENT);
    // Looks for either character, not the pair. Only the newline and the escape byte must be gone;
    // the harmless rest of the sequence may remain.
    EXPECT_EQ(shown.find_first_of("\n\x1b"), std::string::npos) << shown;
}

TEST(InstancesPerDevice, AnotherDeviceRunsBesideTheSameDeviceByAnyNameIsFound) {
    Receiver rxA, rxB;
    ASSERT_TRUE(rxA.ok() && rxB.ok());
    Program a({rxA.path(), {}, {}});
    ASSERT_TRUE(WaitShown(a)) << a.Stderr();
    // Shares the first monitor's runtime directory, where the two could meet; only the different
    // device keeps them apart.
    Program b({rxB.path(), a.runtimeDir(), {}});
    ASSERT_TRUE(WaitShown(b)) << b.Stderr();

    // rxA again, through a link: the same receiver, so the first monitor is brought forward.
    std::string link = MakeTempDir() + "/receiver-a";
    ASSERT_EQ(symlink(rxA.path().c_str(), link.c_str()), 0);
    // Taken before the third start, so that a foreground event from the first monitor's own
    // start-up is not counted.
    const std::size_t before = a.events().size();
    Program again({link, a.runtimeDir(), {}});
    EXPECT_EQ(again.WaitExit(), 0);
    // The third start must give way before it makes a window or touches the port.
    EXPECT_EQ(CountEvents(again, "window", "create"), 0) << again.TraceText();
    EXPECT_EQ(CountEvents(again, "port"), 0);
    const long long main = a.screen().mainWindow;
    // Ignores the screen and searches the new events on each call, as the first monitor may report
    // coming forward only after the other has ended.
    EXPECT_TRUE(a.WaitFor([&](const Screen&) {
        for (std::size_t i = before; i < a.events().size(); ++i)
            if (a.events()[i].Is("window") && a.events()[i].Str("op") == "foreground" && a.events()[i].Num("hwnd") == main)
                return true;
        return false;
    })) << a.TraceText();

    a.Input("ctrl+q");
    b.Input("ctrl+q");
    EXPECT_EQ(a.WaitExit(), 0);
    EXPECT_EQ(b.WaitExit(), 0);
    EXPECT_EQ(b.screen().portCloses, 1);
    ExpectNoSanitizerReport(a);
    ExpectNoSanitizerReport(b);
    ExpectNoSanitizerReport(again);
    unlink(link.c_str());
    rmdir(link.substr(0, link.rfind('/')).c_str());
}

// The leading slash is dropped and the others become dashes. By that rule alone /dev/a-b and
// /dev/a/b would both give dev-a-b, so such paths need something more to tell them apart.
TEST(InstancesPerDevice, KeysAreDistinctPlainNamesOfBoundedLength) {
    using skv::shell::InstanceKey;
    EXPECT_EQ(InstanceKey("/dev/ttyUSB0"), "dev-ttyUSB0");
    EXPECT_EQ(InstanceKey("/dev/pts/3"), "dev-pts-3");
    // Paths that a naive mapping would merge stay apart.
    const std::string apart[] = {"/dev/a-b", "/dev/a/b", "/dev/a_b", "/dev/a b", "/.", "/..", "/dev/" + std::string(200, 'x'),
                                 "/dev/" + std::string(201, 'x')};
    std::vector<std::string> keys;
    for (const std::string& path : apart) {
        std::string key = InstanceKey(path);
        SCOPED_TRACE(path + " -> " + key);
        EXPECT_FALSE(key.empty());
        // The two longest paths have 205 and 206 characters and differ only in length, so cutting
        // them to 48 would make them equal; the comparison at the end catches that.
        EXPECT_LE(key.size(), 48u);
        EXPECT_EQ(key.find('/'), std::string::npos);
        // As file names, "." and ".." would mean a directory itself and its parent.
        EXPECT_NE(key, ".");
        EXPECT_NE(key, "..");
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    // adjacent_find compares neighbours only, which is why the keys are sorted first; reaching the
    // end means no two are equal.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

}  // namespace
