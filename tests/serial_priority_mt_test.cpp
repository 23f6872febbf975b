// The serial reader's priority in a process that may not run real-time: every reading thread
// reads at normal priority, and one line says so for the whole process.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "platform.h"
#include "platform_testing.h"
#include "pseudo_terminal.h"

namespace {

constexpr int kCapSysNice = 23;

// Capabilities belong to each thread: this one, and the threads it starts, lose CAP_SYS_NICE.
bool DropSysNiceHere() {
    // Version 3 splits the 64-bit capability sets into two 32-bit halves, so both calls need an
    // array of two. The pid of 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // Capability 23 lies in the first half, which covers 0 to 31, so only `data[0]` changes.
    data[0].effective &= ~(1u << kCapSysNice);
    data[0].inheritable &= ~(1u << kCapSysNice);
    return ::syscall(SYS_capset, &header, data) == 0;
}

struct Reading {
    HANDLE port;
    std::promise<int> policy;  // the thread's policy after its read
};

DWORD ReadOnce(LPVOID parameter) {
    auto* reading = static_cast<Reading*>(parameter);
    BYTE buffer[16];
    DWORD got = 0;
    ReadFile(reading->port, buffer, sizeof buffer, &got, nullptr);
    reading->policy.set_value(::sched_getscheduler(0));
    return 0;
}

// The search moves on by one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ReaderPriority, NormalPriorityIsSaidOnceHoweverManyThreadsRead) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTPRIO, &saved), 0);
    // Either the limit or the capability would allow real-time scheduling, so both have to go.
    // Only the soft limit drops to 0; the hard one stays, so the saved value can be put back at
    // the end.
    rlimit none{0, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_RTPRIO, &none), 0);
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    skv::testing::SetPortPath(1, pty.path());
    HANDLE port = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // With these timeouts a read returns at once with whatever has arrived. Nothing is written to
    // the terminal here, so a waiting read would leave `policy.get()` below stuck.
    COMMTIMEOUTS atOnce{0xFFFFFFFFu, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &atOnce));
    skv::testing::TakeLogLines();

    std::thread starter([&] {
        ASSERT_TRUE(DropSysNiceHere());
        for (int i = 0; i < 3; ++i) {
            Reading reading{port, {}};
            std::future<int> policy = reading.policy.get_future();
            ASSERT_NE(CreateThread(nullptr, 0, ReadOnce, &reading, 0, nullptr), nullptr);
            // Waiting here lets one reader finish its read before the next starts, and keeps
            // `reading`, which lives on this stack, in place until the policy is set.
            EXPECT_EQ(policy.get(), SCHED_OTHER) << "reader " << i;
        }
    });
    starter.join();
    const std::string said = skv::testing::TakeLogLines();
    EXPECT_EQ(Count(said, "reading the serial line at normal priority"), 1) << said;

    CloseHandle(port);
    skv::testing::SetPortPath(1, "");
    ::setrlimit(RLIMIT_RTPRIO, &saved);
}

}  // namespace
