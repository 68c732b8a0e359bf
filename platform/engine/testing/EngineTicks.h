// The engine's audio thread as the threaded tests play it: it sleeps until a
// device thread calls SignalAudioThread (polling the context's count), or
// 20 ms have passed (a device whose clock is still is asked too), asks the
// sink how many buffers it wants and, when it wants any, runs a tick: that
// many Consume calls of one full engine buffer each, then OnFrameEnd.
// Starvation reports are read and cleared at every wake-up, as the engine does. Sample k of
// channel c of the n-th frame ever produced holds sample(n, c).
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "EngineDoubles.h"

namespace vantrel_test {

struct EngineRun {
    AkUInt64 produced = 0;  // frames handed to Consume
    unsigned failures = 0;  // IsDataNeeded results other than AK_Success
    unsigned starvation = 0; // IsStarved reports
};

template <typename Sample>
EngineRun RunEngineTicks(AK::IAkSinkPlugin& sink, const TestSinkContext& context, AkUInt32 channels,
                         AkUInt16 framesPerBuffer, std::chrono::milliseconds duration, Sample sample)
{
    using std::chrono::steady_clock;
    TestAudioBuffer buffer(channels, framesPerBuffer, framesPerBuffer);
    EngineRun run;
    AkUInt64 lastSignal = 0;
    const auto end = steady_clock::now() + duration;
    while (steady_clock::now() < end) {
        const auto wakeBy = std::min(end, steady_clock::now() + std::chrono::milliseconds(20));
        while (context.Signals() == lastSignal && steady_clock::now() < wakeBy)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        lastSignal = context.Signals();
        AkUInt32 count = 0;
        if (sink.IsDataNeeded(count) != AK_Success)
            ++run.failures;
        for (AkUInt32 i = 0; i < count; ++i) {
            buffer.Fill([&](AkUInt32 c, AkUInt32 k) { return sample(run.produced + k, c); });
            sink.Consume(&buffer, AkRamp());
            run.produced += framesPerBuffer;
        }
        if (count > 0)
            sink.OnFrameEnd();
        if (sink.IsStarved()) {
            ++run.starvation;
            sink.ResetStarved();
        }
    }
    return run;
}

} // namespace vantrel_test
