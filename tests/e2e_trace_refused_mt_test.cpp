// A trace path that another user turned into a FIFO, given to a monitor run by root: it opens
// nothing that could hold it up, says why it has no trace, runs, and ends on SIGTERM.
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "harness/monitor.h"

using namespace e2e;

namespace {

// Gives the monitor a FIFO as its trace path twice, first with no reader and then with one
// attached. Standard error is polled until the start message shows, then must hold exactly one
// other line, the refusal. SIGTERM follows, and the exit code and the reader's end of the FIFO are
// checked after the process is gone.
bool StderrSays(const Program& program, const std::string& text) {
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
        if (program.Stderr().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(RefusedTrace, AFifoOfAnotherUsersLeavesTheMonitorRunningWithoutATrace) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "somebody reads the FIFO" : "nobody reads the FIFO");
        const std::string fifo = dir + (read ? "/read.fifo" : "/t.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        // Giving a file to another user takes root, so an unprivileged run keeps its own FIFO and
        // still checks the refusal.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0);
        }
        // Without O_NONBLOCK this open would wait for a writer that never comes.
        const int reader = read ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        Options options{rx.path(), {}, {}};
        options.trace = fifo;
        options.snapshot = false;
        Program program(options);
        ASSERT_TRUE(program.started());
        EXPECT_TRUE(StderrSays(program, "skelvorin: started, ")) << program.Stderr();
        const std::vector<std::string> said = OtherLines(program.Stderr());
        ASSERT_EQ(said.size(), 1u) << program.Stderr();
        EXPECT_EQ(said[0], "skelvorin: cannot open the trace file " + fifo +
                               ": it is a FIFO, not a regular file; running without a trace");
        program.Signal(SIGTERM);
        EXPECT_EQ(program.WaitExit(), 0) << program.Stderr();
        if (reader >= 0) {
            char got[64];
            // Zero is end of file with no writer left, and -1 is an error; a positive count would
            // mean trace bytes.
            EXPECT_LE(::read(reader, got, sizeof got), 0) << "the FIFO's reader was handed trace lines";
            close(reader);
        }
        ExpectNoSanitizerReport(program);
        unlink(fifo.c_str());
    }
    rmdir(dir.c_str());
}

}  // namespace
