// The Windows sink plays through WASAPI for real: its render thread feeds a
// fake endpoint that drains at its sample rate and signals every period from
// a thread of its own, and the engine runs a tick whenever it is woken and the
// backend wants data. Every sample carries its frame and channel, and the
// frames the endpoint recorded prove that they arrived in order and that none
// was lost while the engine kept up.
#include <gtest/gtest.h>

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

TEST(WasapiPlayback, PushedFramesReachTheEndpointInOrder)
{
    fakewin::World& world = fakewin::World::Get();
    world.Reset();
    fakewin::Endpoint endpoint; // paced: 480-frame periods, 1056-frame buffer
    world.AddEndpoint(endpoint);
    world.SetDefaultEndpoint(0);

    TestAllocator allocator;
    TestSinkContext context;
    context.SetMaxBufferLength(kEngineFrames);
    AkAudioFormat format;
    format.uSampleRate = 48000;
    auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);

    const vantrel_test::EngineRun engine =
        vantrel_test::RunEngineTicks(*sink, context, kChannels, kEngineFrames, seconds(3), Encode);
    // The render thread keeps taking frames until it stops: stop it first, so
    // the recording and what is left queued are read at the same moment.
    WasapiBackend& backend = *VantrelSinkProbe::Backend(*sink);
    backend.StopThread();
    const AkUInt32 stillQueued = WasapiBackendProbe::Fill(backend);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);

    // The recording: the priming silence, silence until the first push, then
    // every pushed frame in order; silence in between only where the ring ran
    // dry. The stop fades the last frames taken, frame i of n at (n - 1 - i) / n
    // (the last exactly 0), and only silence follows.
    const auto stream = world.Streams().back();
    const unsigned long long frames = stream->FramesPlayed();
    auto silent = [&](unsigned long long f) {
        return stream->played[f * kChannels] == 0.0f && stream->played[f * kChannels + 1] == 0.0f;
    };
    AkUInt64 expected = 0;
    unsigned long long f = 0;
    for (; f < frames; ++f) {
        if (silent(f))
            continue;
        if (stream->played[f * kChannels] != Encode(expected, 0) ||
            stream->played[f * kChannels + 1] != Encode(expected, 1))
            break; // the fade, or an error
        ++expected;
    }
    std::string firstError;
    AkUInt64 faded = 0;
    if (f < frames) {
        unsigned long long zero = f;
        while (zero < frames && !silent(zero))
            ++zero;
        faded = zero - f + 1;
        for (AkUInt64 i = 0; i < faded && f + i < frames && firstError.empty(); ++i)
            for (AkUInt32 c = 0; c < kChannels; ++c)
                if (stream->played[(f + i) * kChannels + c] !=
                    Encode(expected + i, c) * (float(faded - 1 - i) / float(faded)))
                    firstError = "recorded frame " + std::to_string(f + i) + " channel " + std::to_string(c) +
                                 " is neither frame " + std::to_string(expected + i) + " nor its fade";
        for (unsigned long long k = f + faded; k < frames && firstError.empty(); ++k)
            if (!silent(k))
                firstError = "sound after the fade-out at frame " + std::to_string(k);
    }
    EXPECT_EQ(firstError, "");
    EXPECT_EQ(engine.failures, 0u);
    EXPECT_GT(expected, 48000u) << "at least a second of sound got through";
    EXPECT_EQ(expected + faded + stillQueued, engine.produced) << "every pushed frame was played or is still queued";
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    ExpectNothingLeft(world);
    world.Reset();
}

} // namespace
