// A running program with its own receiver line, ready once its main window is shown.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "harness/e2e.h"

namespace e2e {

// Ready: the port is open and the panel has painted, which it does only from the message
// loop, so input and packets are served from now on.
inline bool WaitShown(Program& program) {
    bool portOpen = false;
    return program.WaitForEvent([&](const Event& e) {
        if (e.Is("port") && e.Str("op") == "open" && e.Str("ok") != "false") portOpen = true;
        return portOpen && e.Is("paint") && program.screen().idOf.count(e.Num("hwnd")) != 0;
    });
}

// A sanitizer's report in the program's own error output fails the test that ran it.
inline void ExpectNoSanitizerReport(const Program& program) {
    std::string err = program.Stderr();
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"})
        EXPECT_EQ(err.find(mark), std::string::npos) << err;
}

class Monitor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << "no pseudo-terminal";
        program = std::make_unique<Program>(Options{rx.path(), {}, {}});
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(WaitShown(*program)) << program->Stderr() << program->TraceText();
    }
    void TearDown() override {
        if (!program || !program->started()) return;
        if (!program->screen().exitCode) {
            program->Input("enter");  // an About box left open
            program->Input("ctrl+q");
            EXPECT_EQ(program->WaitExit(), 0);
        }
        ExpectNoSanitizerReport(*program);
        if (HasFailure()) std::cerr << "stderr:\n" << program->Stderr() << '\n';
    }
    // Sends bytes and waits until the screen satisfies `done`.
    bool FeedUntil(const std::vector<std::uint8_t>& bytes, const std::function<bool(const Screen&)>& done) {
        return rx.Send(bytes) && program->WaitFor(done);
    }
    const Screen& screen() const { return program->screen(); }

    Receiver rx;
    std::unique_ptr<Program> program;
};

}  // namespace e2e
