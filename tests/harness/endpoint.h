// A running program with its HTTP endpoint on a free loopback port, and receiver seconds to feed
// it: what the metrics and the web page's tests share.
#pragma once

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "harness/monitor.h"
#include "http_client.h"

namespace e2e {

// The port the program's endpoint listens on, from its trace; 0 when it does not.
inline int MetricsPort(const Program& program) {
    for (const auto& e : program.events())
        if (e.Is("metrics") && e.Str("op") == "listen") return static_cast<int>(e.Num("port"));
    return 0;
}

// The primary timing packet of one UTC second (Unix time), then a supplemental one.
inline std::vector<std::uint8_t> Second(long long unixSecond, const SupplementalFields& oscillator) {
    int y = 0, m = 0, d = 0;
    wire::CivilFromDays(unixSecond / 86400, y, m, d);
    const long long s = unixSecond % 86400;
    return Primary({y, m, d, static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60), true}) +
           Supplemental(oscillator);
}

// Sends the same bytes every half second while it lives, so that the line never falls silent
// and the screen holds still; the test sends nothing else meanwhile.
class KeepAlive {
public:
    KeepAlive(Receiver& rx, std::vector<std::uint8_t> bytes)
        : thread_([this, &rx, bytes = std::move(bytes)] {
              std::unique_lock lock(mutex_);
              while (!stop_) {
                  lock.unlock();
                  rx.Send(bytes);
                  lock.lock();
                  wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; });
              }
          }) {}
    ~KeepAlive() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// A whole file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A header's value in a reply's head, or empty.
inline std::string Header(const http::Reply& reply, const std::string& name) {
    const std::string marker = "\r\n" + name + ": ";
    std::size_t at = reply.head.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return reply.head.substr(at, reply.head.find("\r\n", at) - at);
}

// Until `done` holds for a GET of `path` (200), or time runs out; the last reply's body.
inline std::string GetUntil(int port, const std::string& path, const std::function<bool(const std::string&)>& done) {
    const auto deadline = Clock::now() + kPatience;
    std::string body;
    do {
        auto reply = http::Get(port, path);
        if (reply && reply->status == 200) {
            body = reply->body;
            if (done(body)) return body;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    return body;
}

// The settings are read once, before the first test: a test that needs its own (NAME=VALUE)
// runs again, alone (`filter`), in a process that has them. True in the process that runs it.
inline bool InAProcessWith(const std::vector<std::string>& settings, const char* filter) {
    if (std::getenv("SKV_TEST_OWN_PROCESS")) return true;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("SKV_TEST_OWN_PROCESS=1");
    env.insert(env.end(), settings.begin(), settings.end());
    const Ended run = RunToEnd({"/proc/self/exe", std::string("--gtest_filter=") + filter}, env, std::chrono::seconds(180));
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
    return false;
}

// A program whose endpoint is on, on its own receiver line.
class EndpointMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << "no pseudo-terminal";
        program = std::make_unique<Program>(Options{Line(), {}, {"SKELVORIN_METRICS=127.0.0.1:0"}});
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(WaitShown(*program)) << program->Stderr() << program->TraceText();
        port = MetricsPort(*program);
        ASSERT_GT(port, 0) << program->TraceText();
    }
    void TearDown() override {
        if (!program || !program->started()) return;
        if (!program->screen().exitCode) {
            program->Input("ctrl+q");
            EXPECT_EQ(program->WaitExit(), 0);
        }
        ExpectNoSanitizerReport(*program);
        if (HasFailure()) std::cerr << "stderr:\n" << program->Stderr() << '\n';
    }

    // The device the program is given for its port.
    virtual std::string Line() { return rx.path(); }

    Receiver rx;
    std::unique_ptr<Program> program;
    int port = 0;
};

}  // namespace e2e
