// The commands under scripts/: --help gives the usage and does nothing else, a wrong argument is
// one line and exit status 2 before anything is built or installed; and the demonstration's
// feeder stops when the monitor ends by its own keys.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/e2e.h"

namespace {

using namespace std::chrono_literals;

// Gives the whole file as one string, and an empty string when the file cannot be opened. Called()
// depends on that: with no stub ever run there is no log to read, and the tests compare the result
// with "".
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stand-ins for every program a command would build, install or run with: each notes that it
// was called and fails.
class Stubs {
public:
    // Every stub shares one log in the temporary directory. It is opened for appending, so calls
    // add up over the life of the object and one look at the end covers all the runs before it.
    Stubs() : dir_(e2e::MakeTempDir()) {
        for (const char* name : {"apt-get", "sudo", "cmake", "ninja", "c++", "g++", "clang++", "dpkg", "dpkg-query",
                                 "setpriv", "lintian", "ctest", "tmux", "Xvfb", "stress-ng", "chromium", "git"}) {
            const std::string path = dir_ + "/" + name;
            // The directory is written into the script now, while $0 and $* are left for the shell
            // to fill in when the stub is called. The temporary stream closes at the end of the
            // statement, so the script is complete before it is made executable.
            std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >> '" << dir_ << "/called'\nexit 1\n";
            chmod(path.c_str(), 0755);
        }
    }
    ~Stubs() { (void)!std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string Called() const { return Slurp(dir_ + "/called"); }

    // The first element must be the bare command name, so args may not be empty. For example,
    // {"demo", "-s"} runs as /bin/bash, the path of scripts/demo, then -s.
    e2e::Ended Script(std::vector<std::string> args) const {
        args[0] = std::string(SKV_SOURCE_DIR) + "/scripts/" + args[0];
        args.insert(args.begin(), "/bin/bash");
        // The stubs come first in PATH and so hide real programs of the same names; tools without
        // a stub are still found in the system directories.
        return e2e::RunToEnd(args, {"PATH=" + dir_ + ":/usr/bin:/bin"});
    }

private:
    std::string dir_;
};

// A new script is checked for its help only once it is added here, as nothing reads the directory.
const char* const kCommands[] = {"bench-arrival", "bench-endpoint", "bench-log", "bench-rest", "bench-system",
                                 "demo",          "deps",           "fuzz",      "golden",     "package-check",
                                 "page-cpu",      "peers",          "system-test", "test"};

TEST(Scripts, HelpGivesTheUsageAndDoesNothingElse) {
    Stubs stubs;
    for (const char* command : kCommands) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(command) + " " + option);
            e2e::Ended run = stubs.Script({command, option});
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(run.err, "");
            // The command's own header comment, without its comment marks or the code after it.
            const std::string source = Slurp(std::string(SKV_SOURCE_DIR) + "/scripts/" + command);
            // Takes the second line of the script, without its "# ". With "#!/bin/bash\n# Runs\n"
            // the newlines are at 11 and 18, so the text starts at 14 and is 18 - 11 - 3 = 4
            // characters long: "Runs".
            const std::string firstLine = source.substr(source.find('\n') + 3, source.find('\n', source.find('\n') + 1) - source.find('\n') - 3);
            // A search backwards from position 0 can match only at the start, and the added
            // newline makes the whole first line match, not just a part of it.
            EXPECT_EQ(run.out.rfind(firstLine + "\n", 0), 0u) << run.out;
            EXPECT_EQ(run.out.find("set -e"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("\n#"), std::string::npos) << run.out;
        }
    }
    EXPECT_EQ(stubs.Called(), "") << "a --help ran something";
}

TEST(Scripts, AWrongArgumentIsOneLineAndExitTwoBeforeAnythingRuns) {
    Stubs stubs;
    // The text in says leaves out the pointer to --help, which the check below adds. An option
    // given without its value is reported as "".
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"demo", "-s"}, "scripts/demo: -s takes a whole number above 0, not \"\""},
        {{"demo", "-s", "abc"}, "scripts/demo: -s takes a whole number above 0, not \"abc\""},
        {{"demo", "--seconds", "0"}, "scripts/demo: --seconds takes a whole number above 0, not \"0\""},
        {{"demo", "/nonexistent/missing.bin"}, "scripts/demo: cannot read the stream /nonexistent/missing.bin"},
        {{"demo", "--bogus"}, "scripts/demo: unknown option --bogus"},
        {{"test", "--bogus"}, "scripts/test: unknown argument --bogus"},
        {{"deps", "--nope"}, "scripts/deps: unknown argument --nope"},
        {{"golden", "now"}, "scripts/golden: unknown argument now"},
        {{"package-check", "-x"}, "scripts/package-check: unknown argument -x"},
        {{"peers", "build/peers"}, "scripts/peers: needs ROOT and at least one PACKAGE"},
        {{"bench-rest", "abc"}, "scripts/bench-rest: SECONDS takes a whole number above 0, not \"abc\""},
        {{"bench-arrival", "-n"}, "scripts/bench-arrival: -n takes a whole number above 0, not \"\""},
        {{"page-cpu", "-s", "x"}, "scripts/page-cpu: -s takes a whole number above 0, not \"x\""},
        {{"bench-endpoint", "-r", "0"}, "scripts/bench-endpoint: -r takes a whole number above 0, not \"0\""},
        {{"bench-log", "-d"}, "scripts/bench-log: -d takes a whole number above 0, not \"\""},
        {{"bench-system", "two"}, "scripts/bench-system: ROUNDS takes a whole number above 0, not \"two\""},
        {{"system-test", "--now"}, "scripts/system-test: unknown argument --now"},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        e2e::Ended run = stubs.Script(c.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        // The comparison is exact, so a second line of output fails too. For {"test", "--bogus"}
        // the whole text is: scripts/test: unknown argument --bogus (see scripts/test --help).
        EXPECT_EQ(run.err, std::string(c.says) + " (see scripts/" + c.args[0] + " --help)\n");
    }
    EXPECT_EQ(stubs.Called(), "") << "a wrong argument ran something";
}

// The monitor ended by a key of its own (Ctrl+Q, or Ctrl+C in its terminal): the feeder stops
// feeding and ends with it, long before its seconds are over.
TEST(DemoFeeder, EndsWhenTheMonitorEndsByItsOwnKeys) {
    const std::string dir = e2e::MakeTempDir();
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    std::vector<std::string> args = {SKV_DEMO_FEEDER, "--keep-input", SKV_EXECUTABLE, "60"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // null pointer ends the list, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // This is the whole environment of the feeder; nothing is inherited from the test's own.
    std::vector<std::string> settings = {"PATH=/usr/bin:/bin", "SKELVORIN_DISPLAY=none", "SKELVORIN_CLOCK=virtual",
                                         "XDG_RUNTIME_DIR=" + dir};
    std::vector<char*> env;
    for (auto& s : settings) env.push_back(s.data());
    env.push_back(nullptr);
    const std::string err = dir + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keys[0], 0);
    // Without this the child would hold a writing end of its own standard input, and could never
    // see it end.
    posix_spawn_file_actions_addclose(&actions, keys[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error goes to a file so that the test can read it again and again while the feeder
    // still runs.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t feeder = -1;
    ASSERT_EQ(posix_spawn(&feeder, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(keys[0]);

    // Once the monitor reads the receiver, its own key ends it.
    const auto started = std::chrono::steady_clock::now();
    // The loop also ends when patience runs out, so the assertion after it tells contact from a
    // time-out.
    while (Slurp(err).find("in contact with the receiver") == std::string::npos &&
           std::chrono::steady_clock::now() - started < e2e::kPatience)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(Slurp(err).find("in contact with the receiver"), std::string::npos) << Slurp(err);
    const char quit[] = "ctrl+q\n";
    // The count leaves out the terminating null: 7 of the array's 8 bytes are sent.
    ASSERT_EQ(write(keys[1], quit, sizeof quit - 1), static_cast<ssize_t>(sizeof quit - 1));
    int status = 0;
    // The writing end is closed only after this wait, so the feeder cannot have ended because its
    // input did.
    ASSERT_EQ(waitpid(feeder, &status, 0), feeder);
    close(keys[1]);
    // The clock has run since before the wait for contact. The limit lies well under the 60 given
    // to the feeder, so one that fed to its end would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 40s) << "the feeder fed on after the monitor had ended";
    // The exit status means something only after a normal exit, so that is tested first; death by
    // a signal fails as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Slurp(err);
    EXPECT_NE(Slurp(err).find("skelvorin: ending: Ctrl+Q (exit status 0)"), std::string::npos) << Slurp(err);
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
