// The serial reader, and it alone, runs real-time when the process may; when it may not, one
// line says so and the monitor reads as before. Policies are read from /proc, task by task.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "harness/monitor.h"

namespace {

using e2e::operator+;

// Starts the monitor under a launcher that either permits or forbids real-time scheduling, then
// checks what each of its threads really got. A shared fixture feeds it a first packet over a
// pseudo-terminal and waits for the screen to show it, so the threads are inspected only after the
// serial line has been read. One test expects a single SCHED_FIFO thread; the other expects none,
// plus one line on stderr. Both compare the scheduler's view with the priority the status command
// reports.
constexpr int kCapSysNice = 23;
constexpr int kCapSetpcap = 8;
// Used both as the limit granted to the monitor and as the priority expected of its reader, so it
// must equal the priority the monitor asks for.
constexpr int kReaderPriority = 10;
const char* const kSetpriv = "/usr/bin/setpriv";
const char* const kPrlimit = "/usr/bin/prlimit";

// Tests one bit of the effective set, a hexadecimal mask: for bit 23, 0000000000800000 shifted
// right by 23 leaves 1. Without a CapEff line the answer is false.
bool HasCapability(int bit) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> bit) & 1;
    return false;
}

// Tasks() fills this by position, so the field order must stay that of the stat file: priority
// before policy.
struct Task {
    long tid;
    int priority;  // rt_priority
    int policy;
};

// Every thread of the process with its scheduling policy and real-time priority.
std::vector<Task> Tasks(pid_t pid) {
    std::vector<Task> tasks;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return tasks;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The thread's name may itself hold spaces or parentheses, so only the last one ends it. A
        // thread that ended since the directory was read gives an empty text and is skipped here.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // Fields from the third (state) on, after the name in parentheses.
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f;
        for (std::string x; fields >> x;) f.push_back(x);
        if (f.size() < 39) continue;
        // f[0] is field 3, so field n is f[n - 3]: rt_priority, field 40, is f[37] and policy,
        // field 41, is f[38], hence the 39 entries required above.
        tasks.push_back({std::stol(e->d_name), std::stoi(f[40 - 3]), std::stoi(f[41 - 3])});
    }
    closedir(d);
    return tasks;
}

std::string Describe(const std::vector<Task>& tasks) {
    std::string out;
    for (const Task& t : tasks)
        out += std::to_string(t.tid) + ": policy " + std::to_string(t.policy) + " priority " + std::to_string(t.priority) + "\n";
    return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

constexpr const char* kNotAllowed = "reading the serial line at normal priority";

class RealTimeReading : public ::testing::Test {
protected:
    // The monitor, started through `launcher`, with its metrics thread as one more to check;
    // ready once it has shown a packet, so the reader has read.
    void Start(std::vector<std::string> launcher) {
        ASSERT_TRUE(rx.ok()) << "no pseudo-terminal";
        e2e::Options options{rx.path(), {}, {"SKELVORIN_METRICS=127.0.0.1:0"}};
        options.launcher = std::move(launcher);
        program = std::make_unique<e2e::Program>(options);
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(e2e::WaitShown(*program)) << program->Stderr() << program->TraceText();
        const e2e::PrimaryFields time{2027, 1, 15, 8, 0, 2, true};
        ASSERT_TRUE(rx.Send(e2e::Primary(time) + e2e::Supplemental({})));
        ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::SECONDS) == "02"; }))
            << program->Stderr();
    }
    // What `skelvorin --status --json` says of the reader.
    std::string ToldPriority() const {
        const std::string json = e2e::RunFor({"--status", "--json"}, rx.path(), program->runtimeDir()).out;
        const std::string key = R"("reader_priority":)";
        const std::size_t at = json.find(key);
        // The value keeps its quotes, so callers compare with "normal" in quotes. With the key at
        // 1 and 18 characters long, a comma at 27 leaves 27 - 1 - 18 = 8 characters. Without the
        // key the whole output is returned, so that a failed comparison shows it.
        return at == std::string::npos ? json : json.substr(at + key.size(), json.find_first_of(",}", at) - at - key.size());
    }
    void TearDown() override {
        // Also reached after a skip or a failed start, when there may be no program to end.
        if (!program || !program->started()) return;
        program->Input("ctrl+q");
        EXPECT_EQ(program->WaitExit(), 0);
        e2e::ExpectNoSanitizerReport(*program);
        if (HasFailure()) std::cerr << "stderr:\n" << program->Stderr() << '\n';
    }

    // Declared before the program so that it is destroyed after it: the line outlives its reader.
    e2e::Receiver rx;
    std::unique_ptr<e2e::Program> program;
};

TEST_F(RealTimeReading, WhenAllowedOnlyTheSerialReaderRunsRealTime) {
    std::vector<std::string> launcher;
    if (!HasCapability(kCapSysNice)) {
        rlimit limit{};
        getrlimit(RLIMIT_RTPRIO, &limit);
        // Without the capability, a process may raise its soft limit only as far as the hard one:
        // a hard limit of 10 is enough, 9 skips the test.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kReaderPriority)
            GTEST_SKIP() << "neither CAP_SYS_NICE nor a hard RLIMIT_RTPRIO of " << kReaderPriority << " here";
        launcher = {kPrlimit, "--rtprio=" + std::to_string(kReaderPriority)};
    }
    Start(launcher);
    std::vector<Task> tasks = Tasks(program->pid());
    ASSERT_GE(tasks.size(), 3u) << "the window's, the reader's and the metrics' threads at least";
    int realTime = 0;
    for (const Task& t : tasks) {
        if (t.policy == SCHED_OTHER) continue;
        ++realTime;
        EXPECT_EQ(t.policy, SCHED_FIFO) << Describe(tasks);
        EXPECT_EQ(t.priority, kReaderPriority) << Describe(tasks);
        // The first thread's id equals the process id.
        EXPECT_NE(t.tid, program->pid()) << "the window's thread keeps the normal policy";
    }
    EXPECT_EQ(realTime, 1) << Describe(tasks);
    EXPECT_EQ(Count(program->Stderr(), kNotAllowed), 0);
    EXPECT_EQ(ToldPriority(), R"("real-time")");
}

TEST_F(RealTimeReading, WhenNotAllowedOneLineSaysSoAndTheMonitorReadsAsBefore) {
    std::vector<std::string> launcher;
    if (HasCapability(kCapSysNice)) {
        // Taking a capability out of the bounding set itself needs CAP_SETPCAP.
        if (!HasCapability(kCapSetpcap)) GTEST_SKIP() << "CAP_SYS_NICE cannot be dropped here";
        // CAP_SYS_NICE overrides the limit set below, so it has to go first. The bounding set
        // matters because root would otherwise regain the capability at the next exec.
        launcher = {kSetpriv, "--inh-caps=-sys_nice", "--ambient-caps=-sys_nice", "--bounding-set=-sys_nice", "--"};
    }
    // Appended, so that setpriv, when used, runs prlimit, which in turn runs the monitor.
    launcher.insert(launcher.end(), {kPrlimit, "--rtprio=0"});
    Start(launcher);
    std::vector<Task> tasks = Tasks(program->pid());
    for (const Task& t : tasks) EXPECT_EQ(t.policy, SCHED_OTHER) << Describe(tasks);

    // More packets read as ever, and the line is not said again.
    const e2e::PrimaryFields later{2027, 1, 15, 8, 0, 3, true};
    ASSERT_TRUE(rx.Send(e2e::Primary(later)));
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::SECONDS) == "03"; }));
    // Taken after the second packet, so a line repeated for each read would be counted.
    std::string err = program->Stderr();
    EXPECT_EQ(Count(err, kNotAllowed), 1) << err;
    EXPECT_NE(err.find("RLIMIT_RTPRIO 0)"), std::string::npos) << err;
    EXPECT_EQ(e2e::OtherLines(err).size(), 1u) << "nothing else is said: " << err;
    EXPECT_EQ(ToldPriority(), R"("normal")");
}

}  // namespace
