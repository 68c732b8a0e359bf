// The Windows sink plays through WASAPI for real: its render thread feeds a
// fake endpoint that drains at its sample rate and signals every period from
// a thread of its own, and the engine runs a tick whenever it is woken and the
// backend wants data. Every sample carries its frame and channel, and the
// frames the endpoint recorded prove that they arrived in order and that none
// was lost while the engine kept up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "EngineTicks.h"
#include "WindowsTestSupport.h"

using namespace std::chrono;
using vantrel_test::ExpectNothingLeft;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

constexpr AkUInt16 kEngineFrames = 512;
constexpr AkUInt32 kChannels = 2;

float Encode(AkUInt64 frame, AkUInt32 channel)
{
    return float(frame * 8 + channel + 1);
}

// What the endpoint recorded: the priming silence, silence until the first
// push, then every pushed frame in order; silence in between only where the
// ring ran dry or the endpoint paused. The stop fades the last frames taken,
// frame i of n at (n - 1 - i) / n (the last exactly 0), and only silence follows.
struct Recording {
    AkUInt64 inOrder = 0; // pushed frames found in order before the fade
    AkUInt64 faded = 0;
    std::string firstError;
};

Recording ReadRecording(const fakewin::AudioStream& stream)
{
    Recording r;
    const unsigned long long frames = stream.FramesPlayed();
    auto silent = [&](unsigned long long f) {
        return stream.played[f * kChannels] == 0.0f && stream.played[f * kChannels + 1] == 0.0f;
    };
    unsigned long long f = 0;
    for (; f < frames; ++f) {
        if (silent(f))
            continue;
        if (stream.played[f * kChannels] != Encode(r.inOrder, 0) ||
            stream.played[f * kChannels + 1] != Encode(r.inOrder, 1))
            break; // the fade, or an error
        ++r.inOrder;
    }
    if (f < frames) {
        unsigned long long zero = f;
        while (zero < frames && !silent(zero))
            ++zero;
        r.faded = zero - f + 1;
        for (AkUInt64 i = 0; i < r.faded && f + i < frames && r.firstError.empty(); ++i)
            for (AkUInt32 c = 0; c < kChannels; ++c)
                if (stream.played[(f + i) * kChannels + c] !=
                    Encode(r.inOrder + i, c) * (float(r.faded - 1 - i) / float(r.faded)))
                    r.firstError = "recorded frame " + std::to_string(f + i) + " channel " + std::to_string(c) +
                                   " is neither frame " + std::to_string(r.inOrder + i) + " nor its fade";
        for (unsigned long long k = f + r.faded; k < frames && r.firstError.empty(); ++k)
            if (!silent(k))
                r.firstError = "sound after the fade-out at frame " + std::to_string(k);
    }
    return r;
}

// Plays for `duration` while `meanwhile` runs on a thread of its own with the
// endpoint's stream, then stops and checks the recording: every pushed frame
// was played in order or is still queued.
template <typename Meanwhile>
vantrel_test::EngineRun Play(TestSinkContext& context, milliseconds duration, Meanwhile meanwhile)
{
    fakewin::World& world = fakewin::World::Get();
    world.Reset();
    fakewin::Endpoint endpoint; // paced: 480-frame periods, 1056-frame buffer
    world.AddEndpoint(endpoint);
    world.SetDefaultEndpoint(0);

    TestAllocator allocator;
    context.SetMaxBufferLength(kEngineFrames);
    AkAudioFormat format;
    format.uSampleRate = 48000;
    auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
    EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    EXPECT_EQ(sink->Reset(), AK_Success);
    const auto stream = world.Streams().back();

    std::thread side([&] { meanwhile(*stream); });
    const vantrel_test::EngineRun engine =
        vantrel_test::RunEngineTicks(*sink, context, kChannels, kEngineFrames, duration, Encode);
    side.join();
    // The render thread keeps taking frames until it stops: stop it first, so
    // the recording and what is left queued are read at the same moment.
    WasapiBackend& backend = *VantrelSinkProbe::Backend(*sink);
    backend.StopThread();
    const AkUInt32 stillQueued = WasapiBackendProbe::Fill(backend);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);

    const Recording recording = ReadRecording(*stream);
    EXPECT_EQ(recording.firstError, "");
    EXPECT_EQ(engine.failures, 0u);
    EXPECT_GT(recording.inOrder, 48000u) << "at least a second of sound got through";
    EXPECT_EQ(recording.inOrder + recording.faded + stillQueued, engine.produced)
        << "every pushed frame was played or is still queued";
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    ExpectNothingLeft(world);
    world.Reset();
    return engine;
}

TEST(WasapiPlayback, PushedFramesReachTheEndpointInOrder)
{
    TestSinkContext context;
    Play(context, seconds(3), [](fakewin::AudioStream&) {});
}

// The endpoint's clock stands still for a moment, while the counter moves on
// by half a second more: the render thread's next time-out finds the endpoint
// silent past the pause bound, the engine hears of a dropout at least as long
// as the pause less the buffer the endpoint held, IsDataNeeded keeps
// succeeding, and the frames the ring kept play on in order when the clock
// runs again. (A loaded machine may add dropouts of its own; none is lost.)
TEST(WasapiPlayback, AnEndpointThatPausesPlaysOn)
{
    TestSinkContext context;
    const vantrel_test::EngineRun engine = Play(context, milliseconds(2000), [](fakewin::AudioStream& stream) {
        fakewin::World& world = fakewin::World::Get();
        std::this_thread::sleep_for(milliseconds(500));
        stream.HoldClock(true);
        // The render thread is the only one that waits here: once it has come
        // back from a wait begun after the hold, no event of the endpoint's is
        // left for it, and the next wake-up is the one that ends the pause.
        const unsigned waits = world.Calls("WaitForMultipleObjects");
        const auto giveUp = steady_clock::now() + seconds(5);
        while (world.Calls("WaitForMultipleObjects") < waits + 2 && steady_clock::now() < giveUp)
            std::this_thread::sleep_for(milliseconds(1));
        world.AdvancePerformanceCounter(milliseconds(500));
        std::this_thread::sleep_for(milliseconds(250));
        stream.HoldClock(false);
    });
    EXPECT_GE(engine.starvation, 1u);
    AkUInt64 longest = 0;
    for (size_t i = 0; i < context.Messages(); ++i) {
        const std::string message = context.Message(i);
        const size_t comma = message.find(", ");
        if (comma != std::string::npos)
            longest = std::max<AkUInt64>(longest, std::stoull(message.substr(comma + 2)));
    }
    EXPECT_GE(longest, 750u * 48 - 1056) << context.Messages() << " messages";
}

} // namespace
