// Instances of one user find each other through the channel; other users and dead processes
// are not believed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialog_testing.h"
#include "instance/instance_channel.h"
#include "platform.h"

// Launches helper processes, or forks hand-written socket peers, and checks what a window search
// or status query across processes makes of them. Spawn gives the helper its role through
// environment settings, and WaitForReady must succeed before a test searches or connects, because
// only then is the peer known to be serving. Each peer's socket is named after its pid, so
// SocketOf lets a test reach, inspect or remove it. Children are ended by signal or by themselves
// and reaped by WaitForExit, whose result often carries the verdict. The tests about another user
// need root and loosen the directory modes while they run.
extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 20s;  // far beyond what a loaded machine needs
constexpr uid_t kOtherUser = 65534;

// A pid of -1 means the start failed, so callers assert a positive pid before they wait or send
// signals. There is no destructor: the test itself closes `out` and reaps the process.
struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

Child Spawn(const std::vector<std::string>& settings) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& s : settings) env.push_back(s);
    env.push_back("SKELVORIN_DISPLAY=none");
    // These pointers refer into the strings of `env`, so `env` must be complete before this loop.
    // A later push_back could reallocate it and leave them dangling.
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps the pipe's own descriptors out of the child, which gets just the copies
    // that adddup2 makes on 0 and 1. It also keeps the leaked write end out of children spawned
    // later.
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);  // input that never ends
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(SKV_INSTANCE_WINDOW), nullptr};
    Child child;
    // posix_spawn returns the error instead of setting errno, and the pid is unspecified after a
    // failure, hence the explicit -1.
    if (posix_spawn(&child.pid, SKV_INSTANCE_WINDOW, &actions, nullptr, argv, envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With this copy left open, reading `out` would never reach end of file when the child dies,
    // and WaitForReady would sit out its whole deadline instead of returning false at once.
    close(out[1]);
    close(in[0]);  // the write end stays open (leaked on purpose) so that stdin never ends
    child.out = out[0];
    return child;
}

// Returns true once the ready line has arrived, and false when the child closes its output first
// or the deadline passes.
bool WaitForReady(const Child& child) {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    // Output is accumulated because one read may end inside the line, for example "rea" and then
    // "dy\n".
    std::string seen;
    while (std::chrono::steady_clock::now() < end) {
        // Waiting in slices of 100 ms lets the loop look at the deadline again even if the child
        // stays silent.
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[64];
        ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("ready\n") != std::string::npos) return true;
    }
    return false;
}

// The exit code, or -1 when it did not end in time (it is then killed).
int WaitForExit(pid_t pid) {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        // Death by signal becomes 128 plus its number, so SIGKILL (9) gives 137 and cannot pass
        // for a clean exit of 0.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    // After SIGKILL a blocking wait is enough, and it reaps the child so that no zombie keeps the
    // pid.
    waitpid(pid, &status, 0);
    return -1;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string SocketOf(pid_t pid) { return skv::testing::InstanceDirectoryPath() + "/" + std::to_string(pid) + ".sock"; }

// lstat looks at the entry itself, so a dangling link still counts as existing. Any error counts
// as absent.
bool Exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// The second process reports through its exit code that it found the window. That the window also
// came forward can be seen only in the first process's trace.
TEST(InstanceChannel, SecondStartFindsTheFirstAndBringsItForward) {
    struct Case {
        const char* name;
        bool dialog;
        std::string expected;  // in the first process's foreground line
    };
    const Case cases[] = {
        {"main window", false, R"("class":"InstanceFirst","title":"First")"},
        {"its open dialog", true, R"("class":"Dialog","title":"About")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mkstemp writes the chosen name into this array, so it must be writable. The file is made
        // here just for its unique name, which the first process receives in its settings.
        char trace[] = "/tmp/skv-instance-trace-XXXXXX";
        int fd = mkstemp(trace);
        ASSERT_GE(fd, 0);
        close(fd);
        const std::vector<std::string> window = {"SKV_PEER_CLASS=InstanceFirst", "SKV_PEER_TITLE=First"};
        auto firstSettings = window;
        firstSettings.push_back("SKV_PEER=serve");
        firstSettings.push_back(std::string("SKELVORIN_TRACE=") + trace);
        firstSettings.push_back(std::string("SKV_PEER_DIALOG=") + (c.dialog ? "1" : "0"));
        Child first = Spawn(firstSettings);
        ASSERT_GT(first.pid, 0);
        ASSERT_TRUE(WaitForReady(first));
        // Marks where the trace ends before the second start, so that a foreground line from the
        // first process's own startup cannot satisfy the check below.
        const std::size_t before = ReadAll(trace).size();

        auto secondSettings = window;
        secondSettings.push_back("SKV_PEER=find");
        Child second = Spawn(secondSettings);
        ASSERT_GT(second.pid, 0);
        EXPECT_EQ(WaitForExit(second.pid), 0);

        std::string after = ReadAll(trace).substr(before);
        bool broughtForward = false;
        std::istringstream lines(after);
        for (std::string line; std::getline(lines, line);)
            if (line.find(R"("op":"foreground")") != std::string::npos && line.find(c.expected) != std::string::npos)
                broughtForward = true;
        EXPECT_TRUE(broughtForward) << after;

        kill(first.pid, SIGTERM);  // the shell closes it: it ends as the monitor does
        EXPECT_EQ(WaitForExit(first.pid), 0);
        close(first.out);
        close(second.out);
        unlink(trace);
    }
}

// Connections that a same-user process opens and leaves idle, to this user's instance.
std::vector<int> HoldIdleConnections(const std::string& socketPath, int count) {
    std::vector<int> held;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the path stays terminated whatever its
    // length.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    for (int i = 0; i < count; ++i) {
        // Non-blocking, so that connect fails at once when the listener's queue is full instead of
        // hanging the test. A refused socket is closed and left out of the result. The caller
        // closes those returned.
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            held.push_back(s);
        else if (s >= 0)
            close(s);
    }
    return held;
}

TEST(InstanceChannel, IdleConnectionsDoNotHideTheFirstFromASecondStart) {
    const std::vector<std::string> window = {"SKV_PEER_CLASS=InstanceIdle", "SKV_PEER_TITLE=Idle"};
    auto firstSettings = window;
    firstSettings.push_back("SKV_PEER=serve");
    Child first = Spawn(firstSettings);
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(WaitForReady(first));
    // A few, and more than are answered at once.
    for (int count : {3, 40}) {  // 40: beyond the 16 answered at once, in three rounds
        SCOPED_TRACE(count);
        std::vector<int> held = HoldIdleConnections(SocketOf(first.pid), count);
        // A smaller number would mean that some connections were refused and the crowd this case
        // depends on never formed.
        EXPECT_EQ(held.size(), static_cast<std::size_t>(count));
        auto secondSettings = window;
        secondSettings.push_back("SKV_PEER=find");
        Child second = Spawn(secondSettings);
        ASSERT_GT(second.pid, 0);
        EXPECT_EQ(WaitForExit(second.pid), 0) << "the second start missed the first";
        close(second.out);
        // Released only after the second process has ended, so they stay idle during its whole
        // search, and before the next count, so the rounds do not add up.
        for (int s : held) close(s);
    }
    kill(first.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(first.pid), 0);
    close(first.out);
}

TEST(InstanceChannel, StaleEntryOfAKilledProcessIsIgnoredAndRemoved) {
    const std::vector<std::string> settings = {"SKV_PEER=serve", "SKV_PEER_CLASS=InstanceStale",
                                               "SKV_PEER_TITLE=Stale"};
    Child crashed = Spawn(settings);
    ASSERT_GT(crashed.pid, 0);
    ASSERT_TRUE(WaitForReady(crashed));
    ASSERT_NE(FindWindowW(u"InstanceStale", u"Stale"), nullptr);
    kill(crashed.pid, SIGKILL);
    // The killed process must be gone before the search below. The result, 137 here, does not
    // matter.
    WaitForExit(crashed.pid);
    ASSERT_TRUE(Exists(SocketOf(crashed.pid)));  // what a crash leaves behind

    // The search itself has to drop the dead entry: the file was there just before, and nothing
    // else runs before the next check.
    EXPECT_EQ(FindWindowW(u"InstanceStale", u"Stale"), nullptr);
    EXPECT_FALSE(Exists(SocketOf(crashed.pid)));

    // The next instance is found as usual.
    Child next = Spawn(settings);
    ASSERT_GT(next.pid, 0);
    ASSERT_TRUE(WaitForReady(next));
    EXPECT_NE(FindWindowW(u"InstanceStale", u"Stale"), nullptr);
    kill(next.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(next.pid), 0);
    close(crashed.out);
    close(next.out);
}

// The channel carries a --status record it never reads: whole, as the peer wrote it, and only
// when it is the size and the kind the asker takes.
TEST(InstanceChannel, CarriesTheStatusRecordWholeOnlyAtTheAskedSizeAndWhenSane) {
    // The text is 32 characters long and the peer's answer includes the terminating zero, so
    // asking for 33 bytes succeeds and asking for 32 is a size mismatch.
    const std::string record = "a record the channel never reads";
    // Lambdas without captures convert to the plain function pointer that the `sane` field holds.
    auto any = [](const unsigned char*) { return true; };
    auto none = [](const unsigned char*) { return false; };
    struct Case {
        const char* what;
        std::string told;  // the peer's SKV_PEER_STATUS
        std::size_t asked;
        bool (*sane)(const unsigned char*);
        bool answered;
    };
    const Case cases[] = {
        {"told whole", record, record.size() + 1, any, true},
        {"another build's size", record, record.size(), any, false},
        {"not sane", record, record.size() + 1, none, false},
        {"nothing to tell", "", 1, any, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Child peer = Spawn({"SKV_PEER=serve", "SKV_PEER_CLASS=InstanceStatus", "SKV_PEER_TITLE=Status",
                            "SKV_PEER_STATUS=" + c.told});
        ASSERT_GT(peer.pid, 0);
        ASSERT_TRUE(WaitForReady(peer));
        // Prefilled with 0xFF so that a buffer nobody wrote cannot look like the record. It is
        // read as a C string only after an answer, when the terminator is in place.
        std::vector<unsigned char> got(c.asked, 0xFF);
        EXPECT_EQ(skv::shell::StatusOfPeers(got.data(), got.size(), c.sane), c.answered);
        if (c.answered) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data())), record);
        }
        kill(peer.pid, SIGTERM);
        EXPECT_EQ(WaitForExit(peer.pid), 0);
        close(peer.out);
    }
}

// Opens the instance directory to everyone, as a careless administrator might: then only the
// credentials of the peer keep other users out.
class OpenedDirectory {
public:
    // XDG_RUNTIME_DIR must be set and be a leading part of the directory's path. The loop strips
    // one component at a time: for runtime "/r" and directory "/r/a/b" it opens "/r/a" and "/r",
    // then stops because what is left is shorter than "/r".
    OpenedDirectory() {
        dir_ = skv::testing::InstanceDirectoryPath();
        // Every level below the runtime directory (the user's and the device's) and that one.
        const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
        for (std::string level = dir_.substr(0, dir_.rfind('/')); level.size() >= runtime.size();
             level = level.substr(0, level.rfind('/'))) {
            above_.push_back(level);
            // 0711 lets others pass through a level without listing it. The directory itself gets
            // 0777 because a peer of another user must also create its socket there.
            chmod(level.c_str(), 0711);
        }
        chmod(dir_.c_str(), 0777);
    }
    // Runs even when an ASSERT leaves the test early. It sets 0700 everywhere instead of restoring
    // remembered modes.
    ~OpenedDirectory() {
        chmod(dir_.c_str(), 0700);
        for (const std::string& level : above_) chmod(level.c_str(), 0700);
    }
    const std::string& Path() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> above_;
};

void BecomeOtherUser() {
    // Groups go first: once setuid has given up root, the process may no longer change them. _exit
    // skips the exit handlers and buffers that the forked child shares with the test process.
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(90);
}

TEST(InstanceChannel, RefusesAPeerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"InstanceHere";
    RegisterClassW(&wc);
    // Here the test process itself is the serving instance, so the socket below is the one named
    // after its own pid.
    HWND here = CreateWindowExW(0, u"InstanceHere", u"Here", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(here, nullptr);
    OpenedDirectory opened;
    const std::string socketPath = SocketOf(getpid());
    // Connecting to a Unix socket needs write permission on it. Without this the other user would
    // fail at connect (91) and the credential check would never be reached.
    ASSERT_EQ(chmod(socketPath.c_str(), 0777), 0);
    // Encoded before the fork, because the child of a threaded process must not allocate memory.
    const std::string request = skv::testing::EncodeFindRequest(u"InstanceHere", u"Here");

    struct Case {
        const char* name;
        bool otherUser;
        int expected;  // 0: answered, 1: closed without an answer
    };
    for (const Case& c : {Case{"same user", false, 0}, Case{"other user", true, 1}}) {
        SCOPED_TRACE(c.name);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only calls that are safe after fork in a threaded process.
            if (c.otherUser) BecomeOtherUser();
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(91);
            // A refusing peer may already have closed: that too is a refusal.
            if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                _exit(errno == EPIPE || errno == ECONNRESET ? 1 : 92);
            char reply[16];
            std::size_t got = 0;
            // Reads until the server closes. Silence for 10 seconds ends in 93, well before
            // WaitForExit would give up at 20.
            for (;;) {
                pollfd p{s, POLLIN, 0};
                if (poll(&p, 1, 10000) <= 0) _exit(93);
                ssize_t n = read(s, reply + got, sizeof reply - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            // Exactly 8 bytes count as an answer and none as a refusal; any other length gives 94.
            // The codes from 90 up name the step that failed, so a broken setup is not taken for a
            // refusal.
            _exit(got == 8 ? 0 : got == 0 ? 1 : 94);
        }
        EXPECT_EQ(WaitForExit(pid), c.expected);
    }
    // Still serving its own user afterwards.
    EXPECT_EQ(SocketOf(getpid()), socketPath);
    DestroyWindow(here);
}

TEST(InstanceChannel, DoesNotBelieveAPeerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    OpenedDirectory opened;
    const std::string reply = skv::testing::EncodeFindReply(0x30002002u);

    // The same-user round is the control: it shows that the forged reply is well formed and would
    // be believed, so the null in the other round comes from the peer's user alone.
    for (bool otherUser : {false, true}) {
        SCOPED_TRACE(otherUser ? "other user" : "same user");
        // The child writes one byte here once it listens, so the search cannot run before the
        // socket exists.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A peer that claims to have every window.
            if (otherUser) BecomeOtherUser();
            // The path is put together on the stack because the forked child must not allocate.
            // Directory, pid and suffix have to fit in these 108 bytes.
            char path[108];
            const std::string& dir = opened.Path();
            std::size_t n = dir.size();
            std::memcpy(path, dir.data(), n);
            path[n++] = '/';
            char digits[16];
            int len = 0;
            // Digits come out lowest first, so pid 4217 is stored as 7, 1, 2, 4 and then copied
            // backwards.
            for (pid_t self = getpid(); self > 0; self /= 10) digits[len++] = static_cast<char>('0' + self % 10);
            while (len > 0) path[n++] = digits[--len];
            // Six bytes are the five characters of the suffix and its terminator, which the copy
            // into sun_path carries along.
            std::memcpy(path + n, ".sock", 6);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path, n + 6);
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0) _exit(95);
            if (write(ready[1], "r", 1) != 1) _exit(96);
            for (;;) {
                int peer = accept(s, nullptr, nullptr);
                if (peer < 0) _exit(97);
                char request[2048];
                if (read(peer, request, sizeof request) > 0 && write(peer, reply.data(), reply.size()) < 0) _exit(98);
                close(peer);
            }
        }
        // With the parent's write end closed, a child that fails early makes the read return 0 and
        // the assertion fail, instead of blocking forever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        HWND found = FindWindowW(u"Anything", u"Anything");
        if (otherUser)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_NE(found, nullptr);
        // The child accepts in an endless loop and removes nothing when killed, so the parent
        // unlinks its socket.
        kill(pid, SIGKILL);
        WaitForExit(pid);
        unlink(SocketOf(pid).c_str());
    }
}

}  // namespace
