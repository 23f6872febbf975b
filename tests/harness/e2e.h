// Runs the built program headless against a pseudo-terminal and reads what it did through its
// trace. Each instance has its own directory: trace, snapshot, standard output and error, and
// the XDG_RUNTIME_DIR that keeps instances of different tests from finding each other.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/json_value.h"

#include "../wire_encoding.h"

extern char** environ;

namespace e2e {

using Clock = std::chrono::steady_clock;
// Generous: a loaded machine may be slow to start a process; nothing passes by waiting.
constexpr std::chrono::seconds kPatience{20};

// One trace line: a flat JSON object of strings and numbers.
struct Event {
    std::map<std::string, std::string> fields;
    std::string Str(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
    long long Num(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? 0 : std::strtoll(it->second.c_str(), nullptr, 0);
    }
    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    bool Is(const char* ev) const { return Str("ev") == ev; }
};

// Strings come back as UTF-8, numbers and literals as their text. Nothing nested is expected.
inline std::optional<Event> ParseEvent(const std::string& line) {
    Event e;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    auto string = [&](std::string& out) { return json::ReadString(line, i, out); };
    skip();
    if (i >= line.size() || line[i++] != '{') return std::nullopt;
    for (;;) {
        skip();
        if (i < line.size() && line[i] == '}') return e;
        std::string key, value;
        if (!string(key)) return std::nullopt;
        skip();
        if (i >= line.size() || line[i++] != ':') return std::nullopt;
        skip();
        if (i < line.size() && line[i] == '"') {
            if (!string(value)) return std::nullopt;
        } else {
            while (i < line.size() && line[i] != ',' && line[i] != '}') value += line[i++];
            while (!value.empty() && value.back() == ' ') value.pop_back();
        }
        e.fields[key] = value;
        skip();
        if (i < line.size() && line[i] == ',') {
            ++i;
            continue;
        }
        if (i < line.size() && line[i] == '}') return e;
        return std::nullopt;
    }
}

// What the trace says of the screen: the main window and its labels, by id.
struct Screen {
    long long mainWindow = 0;
    std::map<long long, long long> idOf;  // label hwnd -> id, for the main window's children
    std::map<int, std::string> text;      // label id -> current text
    std::map<int, std::string> paintedText;
    std::map<int, std::string> paintedColor;  // label id -> RRGGBB of its last paint
    std::map<int, int> writes;                // label id -> settext count
    int ignored = 0;                          // "Ignoring packet" diagnostic lines
    int noContacts = 0;                       // times the date line was set to "No contact"
    int portOpens = 0;
    int portCloses = 0;
    std::optional<long long> exitCode;

    void Apply(const Event& e) {
        if (e.Is("window")) {
            std::string op = e.Str("op");
            if (op == "create" && e.Num("parent") == 0 && mainWindow == 0 && e.Str("title") == "Skelvorin") {
                mainWindow = e.Num("hwnd");
            } else if (op == "create" && mainWindow != 0 && e.Num("parent") == mainWindow) {
                idOf[e.Num("hwnd")] = e.Num("id");
                text[static_cast<int>(e.Num("id"))] = e.Str("title");
            }
        } else if (e.Is("settext")) {
            auto it = idOf.find(e.Num("hwnd"));
            if (it != idOf.end()) {
                int id = static_cast<int>(it->second);
                text[id] = e.Str("text");
                writes[id]++;
                if (id == 6 && text[id] == "No contact") ++noContacts;
            }
        } else if (e.Is("paint")) {
            auto it = idOf.find(e.Num("hwnd"));
            if (it != idOf.end()) {
                int id = static_cast<int>(it->second);
                paintedText[id] = e.Str("text");
                paintedColor[id] = e.Str("fg");
            }
        } else if (e.Is("debug")) {
            if (e.Str("text").find("Ignoring packet") != std::string::npos) ++ignored;
        } else if (e.Is("port")) {
            if (e.Str("op") == "open" && e.Str("ok") != "false") ++portOpens;
            if (e.Str("op") == "close") ++portCloses;
        } else if (e.Is("exit")) {
            exitCode = e.Num("code");
        }
    }
    // The label as it was last painted: its text, and the colour it was painted in.
    std::string Shown(int id) const {
        auto it = paintedText.find(id);
        return it == paintedText.end() ? std::string("<never painted>") : it->second;
    }
    std::string Color(int id) const {
        auto it = paintedColor.find(id);
        return it == paintedColor.end() ? std::string() : it->second;
    }
    int Writes(int id) const {
        auto it = writes.find(id);
        return it == writes.end() ? 0 : it->second;
    }
};

// The receiver's end of a pseudo-terminal; the program opens the other end as its port.
class Receiver {
public:
    Receiver() {
        // Close-on-exec: a program started while it is open must not hold the line up after
        // the receiver hangs up.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        if (!name) return;
        path_ = name;
        // Raw from the start, so that bytes that arrive before the program sets the line up are
        // not cooked or echoed.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (slave_ >= 0 && tcgetattr(slave_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave_, TCSANOW, &t);
        }
    }
    ~Receiver() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& path() const { return path_; }

    // Writes everything, waiting while the program drains the line.
    bool Send(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        auto deadline = Clock::now() + kPatience;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (Clock::now() > deadline) return false;
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 100);
        }
        return true;
    }
    // Keeps the line empty for a reader that echoes nothing back; the program never writes,
    // but the pty might hold stray output.
    void Drain() {
        char junk[256];
        while (read(master_, junk, sizeof junk) > 0) {
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

inline std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/skv-e2e-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) return {};
    return buffer.data();
}

struct Options {
    std::string port;                 // SKELVORIN_COM1
    std::string runtimeDir;           // XDG_RUNTIME_DIR; the instance's own when empty
    std::vector<std::string> extraEnv;  // NAME=VALUE
    std::string display = "none";       // SKELVORIN_DISPLAY
    // Programs the monitor is started through (setpriv, prlimit, as a service manager starts
    // it), each taking the rest of the command line; they replace themselves, so the pid is the
    // monitor's. The instance's directory is then open to every user: it may run as another.
    std::vector<std::string> launcher = {};
    int uid = -1;  // run as this user (a root test), with its own group and no other; -1: as the test
    int gid = -1;  // and as this group instead of the user's own
    bool snapshot = true;  // SKELVORIN_SNAPSHOT, written at the end (which takes a while)
    bool journal = false;  // JOURNAL_STREAM names its standard error, as systemd sets it
    // SKELVORIN_TRACE when not the instance's own file, which is then never written: the
    // program's events are not read.
    std::string trace = {};
};

// The argument list that runs `command` as `uid` (setpriv) with the group `gid` (the user's own
// for -1) and the supplementary groups `groups` ("4,20"; none when empty), or as it stands when
// uid is -1.
inline std::vector<std::string> AsUser(int uid, std::vector<std::string> command, int gid = -1,
                                       const std::string& groups = "") {
    if (uid < 0) return command;
    const passwd* pw = getpwuid(static_cast<uid_t>(uid));
    std::string group = std::to_string(gid >= 0 ? static_cast<gid_t>(gid) : pw ? pw->pw_gid : static_cast<gid_t>(uid));
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + group,
                                     groups.empty() ? "--clear-groups" : "--groups=" + groups, "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// An ordinary user for tests that must not run as root (root passes every exclusive mode and
// every directory's mode): nobody when the test is root, else the test's own user (-1).
inline int OrdinaryUser() {
    if (geteuid() != 0) return -1;
    const passwd* pw = getpwnam("nobody");
    return pw ? static_cast<int>(pw->pw_uid) : 65534;
}

// One run of the program.
class Program {
public:
    // `executable`: another build of the program than the one the tests are built with.
    explicit Program(const Options& options, const std::string& executable = SKV_EXECUTABLE) {
        dir_ = MakeTempDir();
        if (!options.launcher.empty()) chmod(dir_.c_str(), 0777);
        runtimeDir_ = options.runtimeDir.empty() ? dir_ + "/run" : options.runtimeDir;
        mkdir(runtimeDir_.c_str(), 0700);
        if (options.uid >= 0) {
            // Its files are its own: the trace, the snapshot, its runtime directory.
            const passwd* pw = getpwuid(static_cast<uid_t>(options.uid));
            const gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(options.uid);
            if (chown(dir_.c_str(), static_cast<uid_t>(options.uid), gid) != 0 ||
                (options.runtimeDir.empty() && chown(runtimeDir_.c_str(), static_cast<uid_t>(options.uid), gid) != 0))
                return;
        }
        trace_ = dir_ + "/trace.jsonl";
        snapshot_ = dir_ + "/screen.png";

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            // Nor what a service manager that runs the tests gave them: the program is no service of its.
            if (s.rfind("SKELVORIN_", 0) == 0 || s.rfind("XDG_RUNTIME_DIR=", 0) == 0 || s.rfind("DISPLAY=", 0) == 0 ||
                s.rfind("WAYLAND_DISPLAY=", 0) == 0 || s.rfind("NOTIFY_SOCKET=", 0) == 0 || s.rfind("WATCHDOG_", 0) == 0 ||
                s.rfind("JOURNAL_STREAM=", 0) == 0)
                continue;
            env.push_back(s);
        }
        env.push_back("SKELVORIN_DISPLAY=" + options.display);
        env.push_back("SKELVORIN_CLOCK=virtual");
        env.push_back("SKELVORIN_TRACE=" + (options.trace.empty() ? trace_ : options.trace));
        if (options.snapshot) env.push_back("SKELVORIN_SNAPSHOT=" + snapshot_);
        env.push_back("SKELVORIN_COM1=" + options.port);
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
        for (const auto& extra : options.extraEnv) env.push_back(extra);
        if (options.journal) {
            // Made first, so that its device and inode are known; the spawn opens it again.
            const std::string err = dir_ + "/stderr";
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            struct stat st{};
            if (fd >= 0 && fstat(fd, &st) == 0)
                env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
            if (fd >= 0) close(fd);
            if (options.uid >= 0 && chown(err.c_str(), static_cast<uid_t>(options.uid), static_cast<gid_t>(-1)) != 0) return;
        }
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);

        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        stdin_ = in[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> command = options.launcher;
        command.push_back(executable);
        command = AsUser(options.uid, command, options.gid);
        std::vector<char*> argv;
        for (auto& c : command) argv.push_back(c.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch_ >= 0) inotify_add_watch(watch_, dir_.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
        if (stdin_ >= 0) close(stdin_);
        if (watch_ >= 0) close(watch_);
        if (std::getenv("SKV_E2E_KEEP") == nullptr && !dir_.empty()) {
            std::string command = "rm -rf '" + dir_ + "'";
            if (std::system(command.c_str()) != 0) {
            }
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& snapshotPath() const { return snapshot_; }
    const std::vector<Event>& events() const { return events_; }
    const Screen& screen() const { return screen_; }

    // One line of input for the headless display: a key ("ctrl+q"), "close", "hide", "snapshot".
    // A program that has already ended makes the write fail (EPIPE) instead of killing the test
    // with SIGPIPE, so that the test reports what it waits for, not a signal.
    void Input(const std::string& line) {
        std::string l = line + "\n";
        sigset_t pipe_signal, before;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
        if (write(stdin_, l.data(), l.size()) < 0 && errno == EPIPE) {
            const timespec none{};
            sigtimedwait(&pipe_signal, nullptr, &none);  // take back the signal the write raised
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    void Signal(int sig) { kill(pid_, sig); }

    // Reads the trace as it grows until `done` holds after some event, or time runs out.
    // `done` sees the screen after every single event, so short-lived states are not missed.
    bool WaitFor(const std::function<bool(const Screen&)>& done, std::chrono::milliseconds patience = kPatience) {
        if (done(screen_)) return true;
        auto deadline = Clock::now() + patience;
        for (;;) {
            if (ReadNewEvents(done)) return true;
            if (exited_ && !ReadMore()) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{watch_, POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
            char buffer[4096];
            while (watch_ >= 0 && read(watch_, buffer, sizeof buffer) > 0) {
            }
            Reap();
        }
    }
    bool WaitForEvent(const std::function<bool(const Event&)>& match, std::chrono::milliseconds patience = kPatience) {
        std::size_t from = 0;
        return WaitFor(
            [&](const Screen&) {
                for (; from < events_.size(); ++from)
                    if (match(events_[from])) return true;
                return false;
            },
            patience);
    }

    // The exit status, once the process has ended; nullopt when it did not end in time.
    std::optional<int> WaitExit(std::chrono::milliseconds patience = kPatience) {
        auto deadline = Clock::now() + patience;
        while (!exited_) {
            Reap();
            if (exited_) break;
            if (Clock::now() > deadline) return std::nullopt;
            int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 200);
                close(fd);
            } else {
                usleep(20000);
            }
        }
        ReadNewEvents({});
        return status_;
    }

    // Asks for a snapshot of the screen and waits for the file; empty when none came.
    std::string Snapshot(const std::string& name) {
        std::string path = dir_ + "/" + name;
        unlink(snapshot_.c_str());
        Input("snapshot");
        auto deadline = Clock::now() + kPatience;
        while (access(snapshot_.c_str(), R_OK) != 0) {
            if (Clock::now() > deadline) return {};
            pollfd p{watch_, POLLIN, 0};
            poll(&p, 1, 200);
            char buffer[4096];
            while (read(watch_, buffer, sizeof buffer) > 0) {
            }
        }
        if (rename(snapshot_.c_str(), path.c_str()) != 0) return {};
        return path;
    }

    std::string Stderr() const { return Slurp(dir_ + "/stderr"); }
    std::string TraceText() const { return Slurp(trace_); }

private:
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Reap() {
        if (exited_ || pid_ <= 0) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    // True when more bytes were read from the trace.
    bool ReadMore() {
        std::ifstream in(trace_, std::ios::binary);
        if (!in) return false;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (chunk.empty()) return false;
        offset_ += chunk.size();
        pending_ += chunk;
        return true;
    }
    bool ReadNewEvents(const std::function<bool(const Screen&)>& done) {
        ReadMore();
        std::size_t start = 0, end;
        bool met = false;
        while ((end = pending_.find('\n', start)) != std::string::npos) {
            if (auto e = ParseEvent(pending_.substr(start, end - start))) {
                events_.push_back(*e);
                screen_.Apply(*e);
                if (done && !met && done(screen_)) met = true;
            }
            start = end + 1;
            // Stop at the first state that satisfies, so a caller can look at that state.
            if (met) break;
        }
        pending_.erase(0, start);
        return met;
    }

    std::string dir_, runtimeDir_, trace_, snapshot_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int watch_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::size_t offset_ = 0;
    std::string pending_;
    std::vector<Event> events_;
    Screen screen_;
};

// A program run to its end: standard input from /dev/null, the environment given, what it
// wrote gathered. One still running after `patience` is killed and ends with code -1.
struct Ended {
    int code = -1;
    std::string out, err;
};
inline Ended RunToEnd(std::vector<std::string> argv, std::vector<std::string> env,
                      std::chrono::seconds patience = kPatience) {
    Ended ended;
    char dir[] = "/tmp/skv-run-XXXXXX";
    if (!mkdtemp(dir)) return ended;
    const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(10'000);
        }
        if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    ended.out = slurp(out);
    ended.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(dir);
    return ended;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The lines of a program's standard error besides those of its life that every run writes: it
// started, its contact with the receiver, why it ended.
inline std::vector<std::string> OtherLines(const std::string& text) {
    std::vector<std::string> other;
    for (const std::string& line : Lines(text)) {
        bool life = false;
        for (const char* prefix : {"skelvorin: started, ", "skelvorin: ending: ", "skelvorin: in contact with ",
                                   "skelvorin: no contact with ", "skelvorin: contact with "})
            life = life || line.rfind(prefix, 0) == 0;
        if (!life) other.push_back(line);
    }
    return other;
}

// The program run to its end with `args` (`--status`, ...) for a device and runtime directory,
// in this process's environment less its own settings.
inline Ended RunFor(const std::vector<std::string>& args, const std::string& device, const std::string& runtimeDir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("SKELVORIN_", 0) != 0 && std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("SKELVORIN_COM1=" + device);
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    std::vector<std::string> argv = {SKV_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunToEnd(argv, env);
}

// How many events of a kind (and op) the program wrote.
inline int CountEvents(const Program& p, const char* ev, const char* op = nullptr) {
    int n = 0;
    for (const Event& e : p.events())
        if (e.Is(ev) && (op == nullptr || e.Str("op") == op)) ++n;
    return n;
}

// ---- Receiver packets on the wire: big-endian fields, DLE doubled, DLE ETX at the end.

using wire::Frame;
using wire::PutBig;
using wire::PutFloat;

using wire::DaysFromCivil;
using wire::kGpsEpochDays;

struct PrimaryFields {
    int year, month, day, hours, minutes, seconds;
    bool utc;
    // What the receiver itself puts in its date fields; the program computes its own.
    int receiverDay = -1, receiverMonth = -1, receiverYear = -1;
    int utcOffset = 18;
};

// The week number is sent modulo 1024, as an old receiver does; the time of week matches the
// date and the time of day shown.
inline std::vector<std::uint8_t> Primary(const PrimaryFields& f) {
    std::vector<std::uint8_t> p(18, 0);
    p[0] = 0x8F;
    p[1] = 0xAB;
    long long days = DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) - kGpsEpochDays;
    long long week = days / 7;
    long long tow = (days % 7) * 86400 + f.hours * 3600 + f.minutes * 60 + f.seconds;
    PutBig(p, 2, static_cast<std::uint64_t>(tow), 4);
    PutBig(p, 6, static_cast<std::uint64_t>(week % 1024), 2);
    PutBig(p, 8, static_cast<std::uint64_t>(static_cast<std::uint16_t>(f.utcOffset)), 2);
    p[10] = f.utc ? 0x03 : 0x02;
    p[11] = static_cast<std::uint8_t>(f.seconds);
    p[12] = static_cast<std::uint8_t>(f.minutes);
    p[13] = static_cast<std::uint8_t>(f.hours);
    p[14] = static_cast<std::uint8_t>(f.receiverDay >= 0 ? f.receiverDay : f.day);
    p[15] = static_cast<std::uint8_t>(f.receiverMonth >= 0 ? f.receiverMonth : f.month);
    PutBig(p, 16, static_cast<std::uint64_t>(f.receiverYear >= 0 ? f.receiverYear : f.year), 2);
    return Frame(p);
}

struct SupplementalFields {
    int mode = 0;
    std::uint32_t holdover = 0;
    std::uint16_t critical = 0;
    std::uint16_t minor = 0;
    int status = 0;
    int activity = 0;
    float pps = 0, frequency = 0, dac = 0, temperature = 0;
};

inline std::vector<std::uint8_t> Supplemental(const SupplementalFields& f) {
    std::vector<std::uint8_t> p(69, 0);
    p[0] = 0x8F;
    p[1] = 0xAC;
    p[3] = static_cast<std::uint8_t>(f.mode);
    PutBig(p, 5, f.holdover, 4);
    PutBig(p, 9, f.critical, 2);
    PutBig(p, 11, f.minor, 2);
    p[13] = static_cast<std::uint8_t>(f.status);
    p[14] = static_cast<std::uint8_t>(f.activity);
    PutFloat(p, 17, f.pps);
    PutFloat(p, 21, f.frequency);
    PutFloat(p, 29, f.dac);
    PutFloat(p, 33, f.temperature);
    return Frame(p);
}

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Label ids as the panel numbers them.
enum : int {
    HOURS = 1, COLON1, MINUTES, COLON2, SECONDS, DATE, MODE, ACTIVITY, GPS_STATUS,
    PPS_CAPTION, PPS, MHZ_CAPTION, MHZ, DAC_CAPTION, DAC, TEMP_CAPTION, TEMP,
    CRIT_CAPTION, CRIT, MINOR_CAPTION, MINOR,
};

constexpr const char* kWhite = "FFFFFF";
constexpr const char* kCyan = "00FFFF";
constexpr const char* kGreen = "00FF00";
constexpr const char* kYellow = "FFFF00";
constexpr const char* kRed = "FF0000";

}  // namespace e2e
