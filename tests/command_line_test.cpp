// The program's command line: its own options, and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/version.h"
#include "harness/e2e.h"

namespace {

using Outcome = e2e::Ended;

// Runs the program with the arguments, a display asked for that would fail, and no port.
Outcome RunWith(std::vector<std::string> args) {
    std::string dir = ::testing::TempDir();
    args.insert(args.begin(), SKV_EXECUTABLE);
    return e2e::RunToEnd(args, {"SKELVORIN_DISPLAY=bogus", "SKELVORIN_COM1=/nonexistent/port",
                                "SKELVORIN_CLOCK=virtual", "XDG_RUNTIME_DIR=" + dir});
}

TEST(CommandLine, HelpTellsSettingsKeysAndExitStatusAndStartsNothing) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        Outcome run = RunWith({option});
        EXPECT_EQ(run.code, 0);
        for (const char* wanted : {"SKELVORIN_COM1", "/dev/ttyS0", "SKELVORIN_DISPLAY", "SKELVORIN_SCALE", "default 2",
                                   "SKELVORIN_CLOCK", "SKELVORIN_TRACE", "SKELVORIN_SNAPSHOT", "SKELVORIN_LOG",
                                   "SKELVORIN_LOG_DAYS", "SKELVORIN_RECORD", "SKELVORIN_RECORD_SIZE", "Ctrl+A", "Ctrl+Q",
                                   "Exit status", "--version"})
            EXPECT_NE(run.out.find(wanted), std::string::npos) << wanted << "\n" << run.out;
        // The settings were not read and no monitor ran: no complaint about the display, no box.
        EXPECT_EQ(run.err, "");
    }
}

// "skelvorin 1.1.0\n", or "skelvorin 1.1.0+git<count>.g<ten hex digits>\n".
bool IsVersionLine(const std::string& line) {
    const std::string release = "skelvorin 1.1.0";
    if (line.rfind(release, 0) != 0) return false;
    std::string rest = line.substr(release.size());
    if (rest == "\n") return true;
    if (rest.rfind("+git", 0) != 0) return false;
    std::size_t digits = rest.find_first_not_of("0123456789", 4);
    if (digits == 4 || digits == std::string::npos || rest.compare(digits, 2, ".g") != 0) return false;
    std::string hash = rest.substr(digits + 2);
    return hash.size() == 11 && hash.back() == '\n' && hash.find_first_not_of("0123456789abcdef") == 10;
}

TEST(CommandLine, VersionIsOneLine) {
    Outcome run = RunWith({"--version"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, std::string("skelvorin ") + skv::ProgramVersion() + "\n");
    // The release as the About box names it; a build that is no tagged release says which
    // commit, in a form that sorts upward from build to build.
    EXPECT_TRUE(IsVersionLine(run.out)) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(CommandLine, AnythingElseIsOneLineAndStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"COM2:"}, {"--help", "extra"}, {"--version", "--help"}, {"-"}, {""}, {"--x\n\x1b[2J"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        Outcome run = RunWith(args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("skelvorin: ", 0), 0u) << run.err;
    }
}

}  // namespace
