// The program's command line: its own two options, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program with the arguments, a display asked for that would fail, and no port.
Outcome RunWith(std::vector<std::string> args) {
    std::string dir = ::testing::TempDir();
    std::string outPath = dir + "/cl.out", errPath = dir + "/cl.err";
    args.insert(args.begin(), SKV_EXECUTABLE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env[] = {"SKELVORIN_DISPLAY=bogus", "SKELVORIN_COM1=/nonexistent/port", "SKELVORIN_CLOCK=virtual",
                         "XDG_RUNTIME_DIR=" + dir};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Outcome run;
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = Slurp(outPath);
    run.err = Slurp(errPath);
    return run;
}

TEST(CommandLine, HelpTellsSettingsKeysAndExitStatusAndStartsNothing) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        Outcome run = RunWith({option});
        EXPECT_EQ(run.status, 0);
        for (const char* wanted : {"SKELVORIN_COM1", "/dev/ttyS0", "SKELVORIN_DISPLAY", "SKELVORIN_SCALE", "default 2",
                                   "SKELVORIN_CLOCK", "SKELVORIN_TRACE", "SKELVORIN_SNAPSHOT", "Ctrl+A", "Ctrl+Q",
                                   "Exit status", "--version"})
            EXPECT_NE(run.out.find(wanted), std::string::npos) << wanted << "\n" << run.out;
        // The settings were not read and no monitor ran: no complaint about the display, no box.
        EXPECT_EQ(run.err, "");
    }
}

TEST(CommandLine, VersionIsOneLine) {
    Outcome run = RunWith({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "skelvorin " SKV_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

TEST(CommandLine, AnythingElseIsOneLineAndStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"COM2:"}, {"--help", "extra"}, {"--version", "--help"}, {"-"}, {""}, {"--x\n\x1b[2J"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        Outcome run = RunWith(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("skelvorin: ", 0), 0u) << run.err;
    }
}

}  // namespace
