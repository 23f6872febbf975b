// A USB adapter's latency timer, read from sysfs (a scratch tree here) when a line is opened:
// one line when it holds bytes back for more than 2 ms, naming the udev rule that mends it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform.h"
#include "platform_testing.h"
#include "pseudo_terminal.h"
#include "serial/line_latency.h"

namespace {

namespace fs = std::filesystem;

class LatencyTimer : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/skv-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
    }
    void TearDown() override {
        skv::testing::SetSysfsRoot("");
        skv::testing::SetPortPath(1, "");
        fs::remove_all(root_);
    }
    // The tty's device with this latency_timer text; none at all when `text` is null.
    void Device(const std::string& tty, const char* text) {
        fs::path dir = fs::path(root_) / "class/tty" / tty / "device";
        fs::create_directories(dir);
        if (text) std::ofstream(dir / "latency_timer") << text;
    }
    // What opening COM1 on `path` said on standard error.
    std::string Open(const std::string& path) {
        skv::testing::SetSysfsRoot(root_);
        skv::testing::SetPortPath(1, path);
        ::testing::internal::CaptureStderr();
        HANDLE port = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(port, INVALID_HANDLE_VALUE);
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        return said;
    }

    std::string root_;
};

TEST_F(LatencyTimer, ReadFromTheTtysDevice) {
    struct Case {
        const char* text;
        std::optional<int> ms;
    };
    const Case cases[] = {{"16\n", 16}, {"1\n", 1}, {"0", 0}, {"", std::nullopt}, {"fast\n", std::nullopt},
                          {"-4\n", std::nullopt}, {nullptr, std::nullopt}};
    int n = 0;
    for (const Case& c : cases) {
        std::string tty = "ttyUSB" + std::to_string(n++);
        Device(tty, c.text);
        EXPECT_EQ(skv::serial::LatencyTimerMs(root_, tty), c.ms) << (c.text ? c.text : "no attribute");
    }
    EXPECT_EQ(skv::serial::LatencyTimerMs(root_, "ttyS0"), std::nullopt) << "no such device";
    // Only a name, never a path out of the class directory.
    Device("x", "16");
    for (const char* name : {"", "..", "../tty/x", "."}) EXPECT_EQ(skv::serial::LatencyTimerMs(root_, name), std::nullopt) << name;
}

// The line opened through a link, as /dev/serial/by-id names an adapter: the device it resolves
// to is the one whose timer is read. Above 2 ms one warning; at 2 ms or without a timer, nothing.
TEST_F(LatencyTimer, OpeningALineSaysWhenItsAdapterHoldsBytesBack) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    std::string tty = fs::path(pty.path()).filename().string();
    std::string link = root_ + "/usb-Example_Receiver-if00-port0";
    fs::create_symlink(pty.path(), link);

    EXPECT_EQ(Open(link), "") << "no latency timer";
    Device(tty, "2\n");
    EXPECT_EQ(Open(link), "");
    Device(tty, "16\n");
    std::string said = Open(link);
    EXPECT_EQ(said, "skelvorin: COM1: (" + link +
                        ") holds short packets back for up to 16 ms, its USB adapter's latency timer; the udev rule "
                        "60-skelvorin-serial.rules sets it to 1 ms (sudo udevadm trigger --action=add "
                        "--subsystem-match=usb-serial, or plug the adapter in again)\n");
}

}  // namespace
