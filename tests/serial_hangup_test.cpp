// A line that hangs up reads as a silent one, idly, and the device that comes back at the same
// path is read again.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "display/labels.h"
#include "harness/e2e.h"
#include "platform.h"
#include "core/hooks.h"
#include "platform_testing.h"
#include "pseudo_terminal.h"
#include "serial/port.h"
#include "wire_packets.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double RusageSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The other end closed: the read gets an end of file, or EIO on kernels and drivers that
// report it so. Either is the line gone quiet, not a failure to retry at once (the reader
// would spin on it).
TEST(SerialHangUp, TheHungUpReadIsASilentOneThatSleeps) {
    for (bool eio : {false, true}) {
        SCOPED_TRACE(eio ? "EIO" : "end of file");
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ok());
        skv::testing::SetPortPath(1, pty.path());
        HANDLE port = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = 9600;
        ASSERT_TRUE(SetCommState(port, &dcb));
        COMMTIMEOUTS timeouts{10, 0, 1000, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(port, &timeouts));

        pty.Hangup();
        if (eio) skv::testing::FailNext(skv::testing::Call::HungUpReadEio, 1000);
        const double cpu = RusageSeconds();
        const auto start = SteadyClock::now();
        for (int i = 0; i < 3; ++i) {
            BYTE buffer[256];
            DWORD got = 99;
            auto before = SteadyClock::now();
            EXPECT_TRUE(ReadFile(port, buffer, sizeof buffer, &got, nullptr)) << i;
            EXPECT_EQ(got, 0u) << i;
            EXPECT_GE(SteadyClock::now() - before, std::chrono::milliseconds(990)) << i;
        }
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        EXPECT_LT(RusageSeconds() - cpu, 0.1 * elapsed) << "the dead line is polled, not waited on";
        if (eio) {
            EXPECT_LT(skv::hooks::FailCount(skv::hooks::FailingCall::HungUpReadEio).load(), 1000) << "no EIO was read";
        }
        skv::testing::ClearFailures();
        CloseHandle(port);
        skv::testing::SetPortPath(1, "");
    }
}

// The CPU time a running process has used, from /proc.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The cable pulled and plugged back: the program shows "No contact" without using the CPU, and
// reads the device that comes back at the same path (a symlink, as /dev/serial/by-id gives).
TEST(SerialHangUp, TheDeviceBackAtTheSamePathIsReadAgain) {
    std::string dir = e2e::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string link = dir + "/receiver";
    struct Tidy {
        std::string dir, link;
        ~Tidy() {
            std::remove((link + ".new").c_str());
            std::remove(link.c_str());
            ::rmdir(dir.c_str());
        }
    } tidy{dir, link};
    auto first = std::make_unique<e2e::Receiver>();
    ASSERT_TRUE(first->ok());
    ASSERT_EQ(::symlink(first->path().c_str(), link.c_str()), 0);

    e2e::Program program(e2e::Options{link, {}, {}});
    ASSERT_TRUE(program.started());
    auto packetFor = [](BYTE seconds) {
        PrimaryFields f;
        f.seconds = seconds;
        return wire::Frame(WirePrimary(f));
    };
    auto shows = [&](const char* seconds) {
        return [seconds](const e2e::Screen& s) { return s.Shown(LBL_SECONDS) == seconds; };
    };
    ASSERT_TRUE(first->Send(packetFor(21)));
    ASSERT_TRUE(program.WaitFor(shows("21"))) << program.Stderr();

    first.reset();  // pulled
    const int noContacts = program.screen().noContacts;
    ASSERT_TRUE(program.WaitFor([&](const e2e::Screen& s) { return s.noContacts > noContacts; }));
    const double cpu = ProcessCpuSeconds(program.pid());
    const auto away = SteadyClock::now();
    ASSERT_TRUE(program.WaitFor([&](const e2e::Screen& s) { return s.noContacts >= noContacts + 3; },
                                std::chrono::seconds(20)));
    const double awaySeconds = std::chrono::duration<double>(SteadyClock::now() - away).count();
    EXPECT_LT(ProcessCpuSeconds(program.pid()) - cpu, 0.1 * awaySeconds) << "the program spins while the device is away";

    // Plugged back: a new device behind the same path.
    e2e::Receiver second;
    ASSERT_TRUE(second.ok());
    const std::string fresh = dir + "/receiver.new";
    ASSERT_EQ(::symlink(second.path().c_str(), fresh.c_str()), 0);
    ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
    const auto back = SteadyClock::now();
    bool resumed = false;
    while (!resumed && SteadyClock::now() - back < std::chrono::seconds(10)) {
        ASSERT_TRUE(second.Send(packetFor(42)));
        resumed = program.WaitFor(shows("42"), std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(resumed) << program.Stderr() << program.TraceText();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - back);
    std::cout << "labels back " << took.count() << " ms after the device\n";
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << "labels resume within 2 s";
    EXPECT_NE(program.TraceText().find("\"op\":\"reopen\""), std::string::npos);

    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    // For the operator: one line when it went, one when it came back, however long it was away.
    const std::vector<std::string> lines = e2e::OtherLines(program.Stderr());
    EXPECT_EQ(lines, (std::vector<std::string>{"skelvorin: COM1: (" + link + ") hung up; opening it again once a second",
                                               "skelvorin: COM1: (" + link + ") is back, opened again"}))
        << program.Stderr();
}

// A receiver behind a link, as /dev/serial/by-id gives it, opened and set up as the receiver
// link does; Replug puts another device behind the same link.
class Replugged : public ::testing::Test {
protected:
    void SetUp() override {
        skv::testing::FakeModemLines();
        dir_ = e2e::MakeTempDir();
        ASSERT_FALSE(dir_.empty());
        link_ = dir_ + "/receiver";
        first_ = std::make_unique<PseudoTerminal>();
        ASSERT_TRUE(first_->ok());
        ASSERT_EQ(::symlink(first_->path().c_str(), link_.c_str()), 0);
        skv::testing::SetPortPath(1, link_);
        port_ = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(port_, &dcb);
        dcb.BaudRate = 9600;
        dcb.fBinary = 1;
        dcb.fParity = 1;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        ASSERT_TRUE(SetCommState(port_, &dcb));
        COMMTIMEOUTS timeouts{10, 0, 300, 10, 1000};
        ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
        EscapeCommFunction(port_, SETDTR);
        EscapeCommFunction(port_, SETRTS);
    }
    void TearDown() override {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
        skv::testing::SetPortPath(1, "");
        std::remove((link_ + ".new").c_str());
        std::remove(link_.c_str());
        ::rmdir(dir_.c_str());
    }
    void Replug(const PseudoTerminal& next) {
        const std::string fresh = link_ + ".new";
        ASSERT_EQ(::symlink(next.path().c_str(), fresh.c_str()), 0);
        ASSERT_EQ(::rename(fresh.c_str(), link_.c_str()), 0);
    }

    std::string dir_, link_;
    std::unique_ptr<PseudoTerminal> first_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

// The device that comes back is a new one, with the kernel's defaults: the line settings and the
// modem lines are applied to it again, or the receiver's bytes arrive at the wrong speed, and a
// receiver powered from DTR stays dark.
TEST_F(Replugged, TheDeviceBackGetsTheLineSettingsAndTheModemLinesAgain) {
    termios applied{};
    ASSERT_EQ(::tcgetattr(first_->observer(), &applied), 0);
    ASSERT_EQ(skv::testing::ModemLinesOf(first_->observer()), TIOCM_DTR | TIOCM_RTS);

    first_->Hangup();
    PseudoTerminal second;
    ASSERT_TRUE(second.ok());
    termios untouched{};
    ASSERT_EQ(::tcgetattr(second.observer(), &untouched), 0);
    ASSERT_NE(cfgetispeed(&untouched), cfgetispeed(&applied)) << "the new device must start out different";
    ASSERT_EQ(skv::testing::ModemLinesOf(second.observer()), 0);
    Replug(second);

    const unsigned char byte = 0x10;
    ASSERT_TRUE(second.Send(&byte, 1));
    DWORD got = 0;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (got == 0 && SteadyClock::now() < deadline) {
        BYTE buffer[16];
        ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    }
    ASSERT_EQ(got, 1u) << "the device back was not read";

    termios now{};
    ASSERT_EQ(::tcgetattr(second.observer(), &now), 0);
    EXPECT_EQ(cfgetispeed(&now), B9600);
    EXPECT_EQ(cfgetospeed(&now), B9600);
    constexpr tcflag_t kLine = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    EXPECT_EQ(now.c_cflag & kLine, applied.c_cflag & kLine);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "raw, as set up";
    EXPECT_EQ(now.c_iflag, applied.c_iflag);
    EXPECT_EQ(now.c_oflag, applied.c_oflag);
    EXPECT_EQ(skv::testing::ModemLinesOf(second.observer()), TIOCM_DTR | TIOCM_RTS);
}

// On the way out the line is given back: a device that comes back after that is left alone for
// the next start, however many times the reader still looks for it.
TEST_F(Replugged, ALineGivenBackOnTheWayOutIsNotOpenedAgain) {
    first_->Hangup();
    BYTE buffer[16];
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    ASSERT_EQ(got, 0u);

    skv::serial::ReleaseExclusiveHolds();
    PseudoTerminal second;
    ASSERT_TRUE(second.ok());
    Replug(second);
    const unsigned char byte = 0x10;
    ASSERT_TRUE(second.Send(&byte, 1));
    // Reads over three of the reader's looks for the device, once a second.
    for (const auto until = SteadyClock::now() + std::chrono::milliseconds(3100); SteadyClock::now() < until;) {
        ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
        ASSERT_EQ(got, 0u) << "the device back was opened after the line was given back";
    }
}

}  // namespace
