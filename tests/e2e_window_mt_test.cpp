// The desktop window on a virtual X server of its own: the zoom cut to the screen, the memory it
// takes; without any graphical display, the one line that says so and a display that works. And
// the window's module: a headless run maps nothing of the desktop, and the installed program
// finds the module where the installation puts it, or says in one line why it cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness/monitor.h"
#include "process_memory.h"
#include "virtual_screen.h"

using namespace e2e;

namespace {

std::string Maps(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rx.ok()) << "no pseudo-terminal"; }
    Receiver rx;
};

}  // namespace

TEST_F(DesktopProgram, UnderAVirtualXServerTheZoomFitsAndTheMemoryStaysSmall) {
    ASSERT_EQ(std::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: scripts/deps installs it";
    VirtualScreen x(1024, 768);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Program program(Options{rx.path(), {}, {"DISPLAY=" + x.display(), "SKELVORIN_SCALE=4"}, "window"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(WaitShown(program)) << program.Stderr() << program.TraceText();
    ASSERT_TRUE(rx.Send(Primary({2025, 3, 4, 23, 58, 7, true}) + Supplemental({.mode = 3, .holdover = 604800})));
    ASSERT_TRUE(program.WaitFor([](const Screen& s) { return s.Shown(MODE) == " Manual Holdover (604800 s)"; }));

    EXPECT_NE(program.Stderr().find("a zoom of 4 does not fit the 1024 x 768 screen; using 2\n"), std::string::npos)
        << program.Stderr();
    long long peak = proc::StatusKilobytes(program.pid(), "VmHWM");
    std::printf("peak resident memory of the window display: %lld kB\n", peak);
    ASSERT_GT(peak, 0);
    if (!proc::kSanitized) {
        EXPECT_LT(peak, 40 * 1024) << "the window display needs no graphics stack";
    }

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 0);
    ExpectNoSanitizerReport(program);
}

TEST_F(DesktopProgram, WithoutAGraphicalDisplayItSaysSoOnceAndRunsHeadless) {
    // The harness gives the program no DISPLAY and no WAYLAND_DISPLAY; its standard output is a file.
    Program program(Options{rx.path(), {}, {}, "window"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(WaitShown(program)) << program.Stderr() << program.TraceText();
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0) << "input on standard input still reaches it";
    EXPECT_EQ(OtherLines(program.Stderr()),
              std::vector<std::string>{
                  "skelvorin: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); using the none display"});
}

// Run by hand, headless, without the endpoint: nothing of the desktop, of the HTTP server or of
// the service manager is mapped; each comes with its module when a run asks for it.
TEST_F(DesktopProgram, AHeadlessRunMapsOnlyTheLibrariesItUses) {
    Program program(Options{rx.path(), {}, {}, "none"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(WaitShown(program)) << program.Stderr() << program.TraceText();
    std::string maps = Maps(program.pid());
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
    for (const char* library : {"libSDL2", "libX11", "libxcb", "libwayland", "libdecor", "libpulse", "libasound", "window.so",
                                "libmicrohttpd", "libgnutls", "http.so", "libsystemd", "libgcrypt", "notify.so"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " in\n" << maps;
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
}

// The installed program, copied into a scratch tree laid out as the installation lays it out.
struct Installed {
    std::filesystem::path root = MakeTempDir();
    std::filesystem::path program = root / SKV_INSTALL_BINDIR / "skelvorin";
    std::filesystem::path modules = root / SKV_MODULE_INSTALL_DIR;
    Installed() {
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::create_directories(modules);
        std::filesystem::copy_file(SKV_INSTALLED_EXECUTABLE, program);
    }
    ~Installed() { std::filesystem::remove_all(root); }
};

// The window's module there, missing, or not a module at all.
TEST_F(DesktopProgram, TheInstalledProgramFindsItsWindowModuleOrSaysWhyNot) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* module;  // null: none there; "": a copy of the real one
        bool loads;
        const char* reason;  // in the one line when it does not
    };
    const Case cases[] = {
        {"installed", "", true, nullptr},
        {"missing", nullptr, false, "cannot open shared object file: No such file or directory"},
        {"not a module", "not an ELF file\n", false, "file too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed;
        fs::path module = installed.modules / "window.so";
        if (c.module && !*c.module) fs::copy_file(SKV_WINDOW_MODULE, module);
        if (c.module && *c.module) std::ofstream(module) << c.module;

        Program run(Options{rx.path(), {}, {"SDL_VIDEODRIVER=dummy"}, "window"}, installed.program.string());
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(WaitShown(run)) << run.Stderr() << run.TraceText();
        std::string maps = Maps(run.pid());
        if (c.loads) {
            EXPECT_NE(maps.find(module.string()), std::string::npos) << maps;
            EXPECT_NE(maps.find("libSDL2"), std::string::npos);
            run.Signal(SIGTERM);
        } else {
            EXPECT_EQ(maps.find("libSDL2"), std::string::npos);
            run.Input("ctrl+q");
        }
        EXPECT_EQ(run.WaitExit(), 0);
        ExpectNoSanitizerReport(run);
        const std::vector<std::string> lines = OtherLines(run.Stderr());
        if (c.loads) {
            EXPECT_TRUE(lines.empty()) << run.Stderr();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << run.Stderr();
        const std::string& line = lines[0];
        EXPECT_EQ(line.find("skelvorin: the window display's module cannot be loaded (" + module.string() + ": "), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with("); using the none display")) << line;
    }
}

TEST_F(DesktopProgram, TheInstalledProgramWithoutItsHttpModuleSaysSoAndRunsWithoutMetrics) {
    Installed installed;
    Program run(Options{rx.path(), {}, {"SKELVORIN_METRICS=127.0.0.1:0"}, "none"}, installed.program.string());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(WaitShown(run)) << run.Stderr() << run.TraceText();
    run.Input("ctrl+q");
    EXPECT_EQ(run.WaitExit(), 0);
    ExpectNoSanitizerReport(run);
    EXPECT_EQ(OtherLines(run.Stderr()),
              (std::vector<std::string>{"skelvorin: the HTTP server's module cannot be loaded (" +
                                            (installed.modules / "http.so").string() +
                                            ": cannot open shared object file: No such file or directory)",
                                        "skelvorin: cannot serve metrics on 127.0.0.1:0: the HTTP server did not start; "
                                        "running without metrics"}));
}
