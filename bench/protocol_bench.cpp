// Framing and dispatch of a receiver stream, beside a loop that only copies the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "../tests/allocation_counter.h"
#include "../tests/wire_encoding.h"
#include "link/link.h"
#include "platform_testing.h"
#include "protocol/framer.h"
#include "protocol/packets.h"


namespace {

using Bytes = std::vector<BYTE>;

using wire::AppendFrame;
using wire::PutBig;
using wire::PutFloat;

// An hour of the receiver at one primary and one supplemental packet a second, with a status
// report to ignore every `ignoreEvery` seconds (0: none). Values drift as real ones do, so
// DLE bytes turn up in the contents now and then.
Bytes ReceiverStream(int ignoreEvery) {
    Bytes stream;
    for (DWORD second = 0; second < 3600; ++second) {
        DWORD tow = 240000 + second;
        Bytes primary(PRIMARY_TIMING_LENGTH, 0);
        primary[0] = PACKET_ID_TIMING;
        primary[1] = PACKET_SUBCODE_PRIMARY_TIMING;
        PutBig(primary, PTP_TIME_OF_WEEK, tow, 4);
        PutBig(primary, PTP_WEEK_NUMBER, 2076, 2);
        PutBig(primary, PTP_UTC_OFFSET, 18, 2);
        primary[PTP_TIMING_FLAGS] = 0;
        primary[PTP_SECONDS] = static_cast<BYTE>(tow % 60);
        primary[PTP_MINUTES] = static_cast<BYTE>(tow / 60 % 60);
        primary[PTP_HOURS] = static_cast<BYTE>(tow / 3600 % 24);
        primary[PTP_DAY] = 22;
        primary[PTP_MONTH] = 10;
        PutBig(primary, PTP_YEAR, 2019, 2);
        AppendFrame(stream, primary);

        Bytes supplemental(SUPPLEMENTAL_TIMING_LENGTH, 0);
        supplemental[0] = PACKET_ID_TIMING;
        supplemental[1] = PACKET_SUBCODE_SUPPLEMENTAL_TIMING;
        supplemental[2] = 7;
        supplemental[4] = 0x64;
        float pps = 0.9f + static_cast<float>(second % 97) * 0.01f;
        float frequency = 15.28f + static_cast<float>(second % 13) * 0.001f;
        float temperature = 30.0f + static_cast<float>(second % 31) * 0.0625f;
        PutFloat(supplemental, STP_PPS_OFFSET, pps);
        PutFloat(supplemental, STP_FREQUENCY_OFFSET, frequency);
        PutFloat(supplemental, STP_TEMPERATURE, temperature);
        PutBig(supplemental, STP_UNUSED_DOUBLE_1, 0x3FE7169D33961BB9ull, 8);
        PutBig(supplemental, STP_UNUSED_DOUBLE_2, 0xBFF5241E2E97B53Cull + second, 8);
        PutBig(supplemental, STP_UNUSED_DOUBLE_3, 0x406A5357A786C246ull, 8);
        AppendFrame(stream, supplemental);

        if (ignoreEvery && second % static_cast<DWORD>(ignoreEvery) == 0) {
            Bytes status(25, 0x10);
            status[0] = 0x46;
            AppendFrame(stream, status);
        }
    }
    return stream;
}

// Ignored packets write to the debugger output, which is standard error; keep it off the
// terminal while measuring.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(STDERR_FILENO)) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStderr() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

void SetUpReceiver() {
    // Second 10 corrects the clock: only ever the virtual one.
    skv::testing::UseVirtualClock(SYSTEMTIME{2019, 10, 2, 22, 0, 0, 0, 0}, false);
    g_hMainWnd = nullptr;  // the decoders' sends return at once
}

// One more pass, counting what it allocates. The test build records every debugger line in
// a growing string, so ignored packets show a few allocations here that the program does not make.
template <class Pass>
void CountAllocations(benchmark::State& state, Pass pass) {
    skv::testing::TakeDebugOutput();
    AllocationCounter counter;
    pass();
    state.counters["allocations_per_pass"] = static_cast<double>(counter.Count());
}

void FramingAndDispatch(benchmark::State& state) {
    const Bytes stream = ReceiverStream(static_cast<int>(state.range(0)));
    SetUpReceiver();
    QuietStderr quiet;
    PacketFramer framer;
    for (auto _ : state) {
        for (BYTE b : stream) FeedFramer(&framer, b);
        skv::testing::TakeDebugOutput();  // the test build records every line; keep it from piling up
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    CountAllocations(state, [&] {
        for (BYTE b : stream) FeedFramer(&framer, b);
    });
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(FramingAndDispatch)->Arg(0)->Arg(60)->ArgName("ignore_every");

// The same stream handed over in reads of up to 256 bytes, as the reader thread does.
void FramingAndDispatchByRead(benchmark::State& state) {
    const Bytes stream = ReceiverStream(static_cast<int>(state.range(0)));
    SetUpReceiver();
    QuietStderr quiet;
    PacketFramer framer;
    auto feed = [&] {
        const size_t read = 256;
        for (size_t at = 0; at < stream.size(); at += read)
            FeedFramerBytes(&framer, stream.data() + at, static_cast<DWORD>(std::min(read, stream.size() - at)));
    };
    for (auto _ : state) {
        feed();
        skv::testing::TakeDebugOutput();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    CountAllocations(state, feed);
}
BENCHMARK(FramingAndDispatchByRead)->Arg(0)->Arg(60)->ArgName("ignore_every");

// The floor: each byte read once and stored once in a packet-sized buffer, as the framer
// must at least do.
void CopyLoop(benchmark::State& state) {
    const Bytes stream = ReceiverStream(static_cast<int>(state.range(0)));
    BYTE buffer[PACKET_BUFFER_SIZE];
    for (auto _ : state) {
        unsigned n = 0;
        for (BYTE b : stream) {
            buffer[n] = b;
            n = (n + 1) & (PACKET_BUFFER_SIZE - 1);
        }
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(CopyLoop)->Arg(0)->Arg(60)->ArgName("ignore_every");

}  // namespace
