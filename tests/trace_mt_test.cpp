/*
 * Four threads write long trace events to one file at once; the test then reads the file back and
 * checks that each line is whole, that each thread's numbers rise without a gap, and that the
 * total is right.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/trace.h"
#include "platform_testing.h"

namespace {

TEST(TraceThreads, LinesFromManyThreadsNeverInterleave) {
    std::string path = ::testing::TempDir() + "trace_mt_test.jsonl";
    std::remove(path.c_str());
    ASSERT_TRUE(skv::testing::TraceTo(path));

    constexpr int kThreads = 4;
    constexpr int kEvents = 2000;
    // Long enough that a line takes more than one write of a naive writer.
    const std::u16string payload(700, u'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kEvents; ++i)
                skv::trace::Event("mt").Num("thread", t).Num("i", i).Str("payload", payload).Emit();
        });
    for (auto& thread : threads) thread.join();
    skv::testing::StopTrace();

    std::ifstream in(path, std::ios::binary);
    std::map<int, int> next;  // each thread's lines arrive complete and in its own order
    int lines = 0;
    // The tail runs to the closing brace, so a line cut short or mixed with another fails to end
    // in it.
    const std::string tail = R"(,"payload":")" + std::string(700, 'x') + "\"}";
    for (std::string line; std::getline(in, line); ++lines) {
        int thread = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), R"({"ev":"mt","thread":%d,"i":%d)", &thread, &i), 2) << line.substr(0, 80);
        ASSERT_TRUE(line.ends_with(tail)) << line.substr(0, 80);
        ASSERT_EQ(i, next[thread]++);
    }
    EXPECT_EQ(lines, kThreads * kEvents);
    std::remove(path.c_str());
}

}  // namespace
