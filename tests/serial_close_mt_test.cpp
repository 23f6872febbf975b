// A read blocked in one thread while another closes the port, or feeds it slowly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform.h"
#include "platform_testing.h"
#include "pseudo_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

class SerialCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        skv::testing::SetPortPath(1, pty_.path());
    }
    void TearDown() override {
        skv::testing::SetPortPath(1, "");
        EXPECT_FALSE(pty_.ReceiverGotBytes());
    }
    HANDLE Open(COMMTIMEOUTS timeouts) {
        HANDLE port = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(port, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        GetCommState(port, &dcb);
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        EXPECT_TRUE(SetCommState(port, &dcb));
        EXPECT_TRUE(SetCommTimeouts(port, &timeouts));
        return port;
    }
    PseudoTerminal pty_;
};

// With no time-outs at all a read waits for every byte asked for.
TEST_F(SerialCloseTest, WithoutTimeoutsReadWaitsForTheFullCount) {
    HANDLE port = Open({0, 0, 0, 0, 0});
    std::thread receiver([&] {
        const unsigned char a[] = {1, 2}, b[] = {3, 4};
        pty_.Send(a, 2);
        SleepMs(100);
        pty_.Send(b, 2);
    });
    unsigned char buffer[4] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(port, buffer, 4, &got, nullptr));
    receiver.join();
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buffer[3], 4);
    CloseHandle(port);
}

TEST_F(SerialCloseTest, CloseWakesABlockedReadWhichFails) {
    // A hung-up line too: the close must end the wait for the rest of the time-out.
    for (bool hungUp : {false, true}) {
        SCOPED_TRACE(hungUp);
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ok());
        skv::testing::SetPortPath(1, pty.path());
        HANDLE port = Open({0, 0, 20000, 0, 0});
        if (hungUp) pty.Hangup();
        BOOL result = TRUE;
        DWORD got = 99;
        Clock::time_point returned;
        std::thread reader([&] {
            unsigned char buffer[256];
            result = ReadFile(port, buffer, sizeof buffer, &got, nullptr);
            returned = Clock::now();
        });
        SleepMs(100);
        Clock::time_point closed = Clock::now();
        EXPECT_TRUE(CloseHandle(port));
        reader.join();
        EXPECT_FALSE(result);
        EXPECT_EQ(got, 0u);
        EXPECT_LT(returned - closed, std::chrono::seconds(5));
        EXPECT_FALSE(CloseHandle(port)) << "closed once";
    }
}

// The descriptor a read uses stays its own until the read is done: a descriptor the kernel
// hands out right after the close must never be read from. The reader polls without waiting,
// so that the close falls anywhere inside a call.
TEST_F(SerialCloseTest, ReadRacingWithCloseNeverReachesAReusedDescriptor) {
    for (int round = 0; round < 200; ++round) {
        HANDLE port = Open({0xFFFFFFFFu, 0, 0, 0, 0});
        std::atomic<bool> started{false};
        DWORD intruding = 0;
        std::thread reader([&] {
            unsigned char buffer[16];
            DWORD got = 0;
            started.store(true);
            while (ReadFile(port, buffer, sizeof buffer, &got, nullptr)) intruding += got;
        });
        while (!started.load()) std::this_thread::yield();
        ASSERT_TRUE(CloseHandle(port));
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
        ASSERT_EQ(write(fds[1], "intruder", 8), 8);
        reader.join();
        close(fds[0]);
        close(fds[1]);
        ASSERT_EQ(intruding, 0u) << "round " << round;
    }
}

}  // namespace
