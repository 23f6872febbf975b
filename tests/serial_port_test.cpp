// The serial port over a pseudo-terminal: opening, line settings, time-out reads, hang-ups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform.h"
#include "platform_testing.h"
#include "pseudo_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts on the steady clock and cuts to whole milliseconds, so a wait of 299.9 ms reads as 299.
// That is why the lower bounds in the tests below sit 1 ms under the nominal time.
long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Share mode 0 and OPEN_EXISTING are the only combination the first test expects to work. Which
// device answers is decided by the last SetPortPath(1, ...), and the caller owns the handle.
HANDLE OpenCom1() { return CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

// Starts from the port's present state and overwrites the fields the tests depend on. Nothing is
// applied here: the caller passes the record to SetCommState, often after changing a field or two.
DCB ReceiverDcb(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    GetCommState(port, &dcb);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return dcb;
}

// Each test gets its own pseudo-terminal mapped to COM1. A port kept in port_ is closed by
// TearDown, so a test that closes it itself must give port_ a new value or set it back to
// INVALID_HANDLE_VALUE.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        skv::testing::SetPortPath(1, pty_.path());
    }
    void TearDown() override {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
        skv::testing::SetPortPath(1, "");
        // Failures armed with FailNext live outside the fixture, so one left unused would
        // otherwise hit a later test.
        skv::testing::ClearFailures();
        EXPECT_FALSE(pty_.ReceiverGotBytes()) << "something was sent towards the receiver";
    }
    // Opened and raw, with the given time-outs.
    void OpenRaw(COMMTIMEOUTS timeouts) {
        port_ = OpenCom1();
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
        DCB dcb = ReceiverDcb(port_);
        ASSERT_TRUE(SetCommState(port_, &dcb));
        ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
    }
    // Asks the terminal through the test's own descriptor, not through GetCommState, so a check
    // sees what really reached the line.
    termios Line() const {
        termios t{};
        EXPECT_EQ(tcgetattr(pty_.observer(), &t), 0);
        return t;
    }

    PseudoTerminal pty_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(SerialPortTest, OpensOnlyExistingPortsExclusively) {
    // Each row is to be refused for one reason. The first eight have a bad name, such as a missing
    // colon, a leading zero, trailing text or a number out of range. The last two have the good
    // name but ask for sharing or for creation.
    struct Case {
        const char16_t* name;
        DWORD share;
        DWORD creation;
    } cases[] = {
        {u"COM1", 0, OPEN_EXISTING},     {u"COM01:", 0, OPEN_EXISTING}, {u"COM0:", 0, OPEN_EXISTING},
        {u"COM1:x", 0, OPEN_EXISTING},   {u"LPT1:", 0, OPEN_EXISTING},  {u"COM257:", 0, OPEN_EXISTING},
        {u"/dev/null", 0, OPEN_EXISTING}, {u"", 0, OPEN_EXISTING},       {u"COM1:", 1, OPEN_EXISTING},
        {u"COM1:", 0, CREATE_ALWAYS},
    };
    for (const Case& c : cases) {
        HANDLE h = CreateFileW(c.name, GENERIC_READ | GENERIC_WRITE, c.share, nullptr, c.creation, 0, nullptr);
        // A char16_t name cannot be streamed to the narrow message, so its length stands in for
        // it: 7 for COM257:, 0 for the empty name.
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << std::u16string(c.name).size() << " share " << c.share;
        // A port opened by mistake must not stay open, or the following rows could be refused
        // merely because it is in use.
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // Kept out of the table because the failure message there builds a string from the name, which
    // a null pointer does not allow.
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);

    port_ = OpenCom1();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenCom1(), INVALID_HANDLE_VALUE) << "a second opener in the same process";
    // The error is read straight after the failed open, before another call can replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ASSERT_TRUE(CloseHandle(port_));
    // Closing gives the port back, exclusive mark and lock included.
    port_ = OpenCom1();
    EXPECT_NE(port_, INVALID_HANDLE_VALUE);
}

TEST_F(SerialPortTest, PortHeldByAnotherProcessDoesNotOpen) {
    HeldElsewhere other(pty_.path());
    // Without a holder in place the open below would succeed, and the failure would point at the
    // port code instead of the set-up.
    ASSERT_TRUE(other.held());
    EXPECT_EQ(OpenCom1(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(SerialPortTest, DevicesThatAreNotPorts) {
    skv::testing::SetPortPath(1, "/nonexistent/ttyS0");
    EXPECT_EQ(OpenCom1(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A plain file or a pipe named in the environment is never taken for a port (and a pipe
    // without a writer must not hold up the open).
    char dir[] = "/tmp/skv-serial-XXXXXX";
    // mkdtemp writes the final name into the array itself, so dir must be a writable array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/file", fifo = std::string(dir) + "/fifo";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {file, fifo}) {
        skv::testing::SetPortPath(1, path);
        EXPECT_EQ(OpenCom1(), INVALID_HANDLE_VALUE) << path;
    }
    // Both entries go first, since rmdir removes only an empty directory.
    std::remove(file.c_str());
    std::remove(fifo.c_str());
    rmdir(dir);

    // A character device that is no terminal opens, but has no line to set.
    skv::testing::SetPortPath(1, "/dev/null");
    port_ = OpenCom1();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    EXPECT_FALSE(GetCommState(port_, &dcb));
    dcb = DCB{};
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    EXPECT_FALSE(SetCommState(port_, &dcb));
}

TEST_F(SerialPortTest, LineSettingsReachTheTerminal) {
    port_ = OpenCom1();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    // A pseudo-terminal always carries eight bits without parity; the other framings are in
    // the next test, as settings this line cannot apply.
    struct Case {
        DWORD baud;
        BYTE stop;
        bool xon, hardware;
        speed_t speed;
    } cases[] = {
        {9600, ONESTOPBIT, false, false, B9600},     {19200, TWOSTOPBITS, false, false, B19200},
        {4800, ONESTOPBIT, true, false, B4800},      {115200, ONESTOPBIT, false, true, B115200},
        {1200, TWOSTOPBITS, true, true, B1200},      {9600, ONESTOPBIT, false, false, B9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        DCB dcb = ReceiverDcb(port_);
        dcb.BaudRate = c.baud;
        dcb.StopBits = c.stop;
        // One flag drives both directions: fOutX is checked as IXON and fInX as IXOFF.
        dcb.fOutX = dcb.fInX = c.xon;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.fOutxCtsFlow = c.hardware;
        // CTS flow has to come with the RTS handshake; the next test expects the pair of CTS flow
        // and plain RTS_CONTROL_ENABLE to be refused.
        dcb.fRtsControl = c.hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        ASSERT_TRUE(SetCommState(port_, &dcb));

        termios t = Line();
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(t.c_cflag & PARENB, 0u);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == TWOSTOPBITS);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.hardware);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xon);
        // ReceiverDcb sets fParity, but with NOPARITY the input check must still stay off.
        EXPECT_EQ(t.c_iflag & INPCK, 0u) << "no parity bit to check";
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        // Raw: bytes come through as they are, nothing is echoed or translated.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);

        // Reads the settings back through the port as well, so the translation is checked in both
        // directions.
        DCB back{};
        back.DCBlength = sizeof(DCB);
        ASSERT_TRUE(GetCommState(port_, &back));
        EXPECT_EQ(back.BaudRate, c.baud);
        EXPECT_EQ(back.ByteSize, 8);
        EXPECT_EQ(back.Parity, NOPARITY);
        EXPECT_EQ(back.StopBits, c.stop);
        EXPECT_EQ(back.fOutX, DWORD(c.xon));
        EXPECT_EQ(back.fOutxCtsFlow, DWORD(c.hardware));
    }
}

TEST_F(SerialPortTest, UnsupportedSettingChangesNothing) {
    port_ = OpenCom1();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    DCB good = ReceiverDcb(port_);
    ASSERT_TRUE(SetCommState(port_, &good));
    const termios before = Line();

    // Each function damages one aspect of a copy of the good settings. The lambdas capture
    // nothing, which is what lets them be stored as plain function pointers.
    struct Case {
        const char* what;
        void (*spoil)(DCB&);
    } cases[] = {
        {"odd baud rate", [](DCB& d) { d.BaudRate = 12345; }},
        {"nine data bits", [](DCB& d) { d.ByteSize = 9; }},
        {"four data bits", [](DCB& d) { d.ByteSize = 4; }},
        {"unknown parity", [](DCB& d) { d.Parity = 5; }},
        {"one and a half stop bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
        {"DSR flow", [](DCB& d) { d.fOutxDsrFlow = 1; }},
        {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }},
        {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }},
        {"CTS flow without RTS handshake", [](DCB& d) { d.fOutxCtsFlow = 1; }},
        {"dropping nulls", [](DCB& d) { d.fNull = 1; }},
        // Settings the kernel takes but changes: a pseudo-terminal keeps eight bits, no parity.
        {"seven bits, even parity", [](DCB& d) { d.ByteSize = 7; d.Parity = EVENPARITY; }},
        {"odd parity", [](DCB& d) { d.Parity = ODDPARITY; }},
        {"five bits", [](DCB& d) { d.ByteSize = 5; }},
    };
    for (const Case& c : cases) {
        DCB dcb = good;
        dcb.BaudRate = 115200;  // a change that must not slip through alongside the bad one
        // Runs after the baud rate is changed, so the odd baud rate row replaces 115200 with its
        // own 12345.
        c.spoil(dcb);
        EXPECT_FALSE(SetCommState(port_, &dcb)) << c.what;
        termios after = Line();
        // The line was at 9600 before, so a call that set the speed first and then refused the
        // rest would show up here as B115200.
        EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before)) << c.what;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << c.what;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << c.what;
    }
}

TEST_F(SerialPortTest, ReadEndsAtIntervalCountOrTotal) {
    // The five numbers are the read interval, read multiplier, read constant, write multiplier and
    // write constant, in milliseconds, with the multipliers counted per byte.
    OpenRaw({10, 0, 3000, 10, 1000});
    COMMTIMEOUTS back{};
    ASSERT_TRUE(GetCommTimeouts(port_, &back));
    EXPECT_EQ(back.ReadIntervalTimeout, 10u);
    EXPECT_EQ(back.ReadTotalTimeoutConstant, 3000u);
    EXPECT_EQ(back.WriteTotalTimeoutConstant, 1000u);

    // A burst ends the read soon after its last byte, long before the total time-out.
    std::vector<unsigned char> stream(300);
    // Multiplying by 7 and keeping the low byte gives 256 different values before repeating (index
    // 37 gives 259, stored as 3), so a lost or shifted byte fails the comparison.
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(pty_.Send(stream.data(), 50));
    unsigned char buffer[256];
    DWORD got = 99;
    auto start = Clock::now();
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 50u);
    // The read should end about 10 ms after the last byte. Staying under 2500 ms proves that it
    // did not wait for the 3000 ms total.
    EXPECT_LT(MsSince(start), 2500);
    EXPECT_EQ(0, memcmp(buffer, stream.data(), 50));

    // Never more than asked for; the rest waits for the next read.
    ASSERT_TRUE(pty_.Send(stream.data() + 50, 250));
    // This read ends by count: 200 of the 250 bytes are taken and 50 stay queued. The read after
    // it finds those at offset 250 and ends by the interval.
    ASSERT_TRUE(ReadFile(port_, buffer, 200, &got, nullptr));
    EXPECT_EQ(got, 200u);
    EXPECT_EQ(0, memcmp(buffer, stream.data() + 50, 200));
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 50u);
    EXPECT_EQ(0, memcmp(buffer, stream.data() + 250, 50));
}

TEST_F(SerialPortTest, SilentLineSucceedsWithNothingAfterTheTotalTimeout) {
    // The total time-out is multiplier times count plus constant: 100 * 3 + 0 and 50 * 4 + 100
    // both give 300 ms. With the interval at its maximum, zero totals mean no wait at all, while a
    // maximum multiplier waits up to the constant for a first byte.
    struct Case {
        COMMTIMEOUTS timeouts;
        DWORD count;
        long expectMs;
    } cases[] = {
        {{10, 0, 300, 0, 0}, 256, 300},
        {{0, 100, 0, 0, 0}, 3, 300},    // multiplier times count
        {{0, 50, 100, 0, 0}, 4, 300},   // both
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 300, 0, 0}, 256, 300},
        {{0xFFFFFFFFu, 0, 0, 0, 0}, 256, 0},  // returns at once
    };
    OpenRaw(cases[0].timeouts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectMs);
        SCOPED_TRACE(c.count);
        COMMTIMEOUTS t = c.timeouts;
        ASSERT_TRUE(SetCommTimeouts(port_, &t));
        unsigned char buffer[256];
        // Starts at a value no row expects, so the check for 0 also proves that the call wrote the
        // count.
        DWORD got = 99;
        auto start = Clock::now();
        ASSERT_TRUE(ReadFile(port_, buffer, c.count, &got, nullptr));
        long ms = MsSince(start);
        EXPECT_EQ(got, 0u);
        EXPECT_GE(ms, c.expectMs - 1);
        // The wide margin allows for a busy machine; the lower bound is the strict one.
        EXPECT_LT(ms, c.expectMs + 5000);
    }
}

TEST_F(SerialPortTest, SpecialTimeoutsReturnWhatHasCome) {
    OpenRaw({0xFFFFFFFFu, 0, 0, 0, 0});
    const unsigned char bytes[] = {1, 2, 3};
    ASSERT_TRUE(pty_.Send(bytes, sizeof bytes));
    // Reads with these time-outs do not wait, so the test first waits until the bytes are on the
    // port's side. Otherwise the read could rightly return 0.
    pollfd p{pty_.observer(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);

    unsigned char buffer[16];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 3u);

    // With the first byte ending the read, a long total time-out is not waited out.
    COMMTIMEOUTS t{0xFFFFFFFFu, 0xFFFFFFFFu, 10000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &t));
    ASSERT_TRUE(pty_.Send(bytes, 2));
    auto start = Clock::now();
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    // The read may end with the first byte, before the second has arrived, so either count is
    // right.
    EXPECT_GE(got, 1u);
    EXPECT_LT(MsSince(start), 8000);
}

TEST_F(SerialPortTest, HungUpLineReadsAsSilenceWithoutSpinning) {
    OpenRaw({10, 0, 500, 0, 0});
    pty_.Hangup();
    double cpuBefore = CpuSeconds();
    auto start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        unsigned char buffer[256];
        DWORD got = 99;
        ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(got, 0u);
    }
    long ms = MsSince(start);
    // Three silent reads of 500 ms make 1500, less 1 ms for the rounding down. A read that
    // returned early on the hang-up would fall short of this.
    EXPECT_GE(ms, 1499);
    EXPECT_LT(ms, 1500 + 10000);
    EXPECT_LT(CpuSeconds() - cpuBefore, 0.5) << "the reads spun instead of waiting";
}

TEST_F(SerialPortTest, ClosedHandleIsInvalidForEveryCall) {
    OpenRaw({10, 0, 100, 0, 0});
    HANDLE old = port_;
    ASSERT_TRUE(CloseHandle(old));
    port_ = INVALID_HANDLE_VALUE;
    // The next port may take the same slot; the old value must still not reach it.
    port_ = OpenCom1();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    EXPECT_NE(port_, old);

    // A wider value whose low 32 bits are the open port's is no handle either.
    HANDLE wide = reinterpret_cast<HANDLE>((std::uintptr_t{1} << 32) | reinterpret_cast<std::uintptr_t>(port_));
    for (HANDLE h : {old, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, wide}) {
        unsigned char buffer[8];
        DWORD got = 99;
        DCB dcb{};
        COMMTIMEOUTS t{};
        EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
        // A failed read must also clear the count, so a caller that looks only at the count does
        // not use stale bytes.
        EXPECT_EQ(got, 0u);
        EXPECT_FALSE(GetCommState(h, &dcb));
        EXPECT_FALSE(SetCommState(h, &dcb));
        EXPECT_FALSE(GetCommTimeouts(h, &t));
        EXPECT_FALSE(SetCommTimeouts(h, &t));
        EXPECT_FALSE(EscapeCommFunction(h, SETDTR));
        EXPECT_FALSE(CloseHandle(h));
    }
}

TEST_F(SerialPortTest, NothingIsEverSentDownTheLine) {
    OpenRaw({10, 0, 100, 10, 1000});
    // Break and the flow-control characters would put something on the wire.
    for (DWORD f : {DWORD{SETXOFF}, DWORD{SETXON}, DWORD{SETBREAK}}) EXPECT_FALSE(EscapeCommFunction(port_, f)) << f;
    // The modem lines are not data; a pseudo-terminal has none, so only the outcome below counts.
    EscapeCommFunction(port_, SETDTR);
    EscapeCommFunction(port_, SETRTS);
    // Nothing is sent to the port, so this read ends with its 100 ms total time-out and succeeds
    // with no bytes.
    unsigned char buffer[8];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    // TearDown checks the receiver's side heard nothing.
}

TEST_F(SerialPortTest, FailuresMadeByTheTestHeader) {
    // Without a count, FailNext spoils a single call: the first open fails and the second goes
    // through.
    skv::testing::FailNext(skv::testing::Call::CreateFileW);
    EXPECT_EQ(OpenCom1(), INVALID_HANDLE_VALUE);
    port_ = OpenCom1();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << "only one open was to fail";

    DCB dcb = ReceiverDcb(port_);
    COMMTIMEOUTS t{10, 0, 2000, 10, 1000};
    // The two failures are armed together and each waits for its own call, whatever the order.
    skv::testing::FailNext(skv::testing::Call::SetCommState);
    skv::testing::FailNext(skv::testing::Call::SetCommTimeouts);
    EXPECT_FALSE(SetCommState(port_, &dcb));
    EXPECT_FALSE(SetCommTimeouts(port_, &t));
    COMMTIMEOUTS back{};
    GetCommTimeouts(port_, &back);
    // The refused record carried 2000, so a 0 here shows that the port kept the value it had
    // before.
    EXPECT_EQ(back.ReadTotalTimeoutConstant, 0u) << "a failed SetCommTimeouts stored the record";
    // The same records are accepted on the second try, so the refusals came from the armed
    // failures and not from the settings.
    EXPECT_TRUE(SetCommState(port_, &dcb));
    EXPECT_TRUE(SetCommTimeouts(port_, &t));
}

}  // namespace
