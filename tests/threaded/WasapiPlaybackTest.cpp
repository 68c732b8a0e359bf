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
    // every pushed frame in order; silence in between only where the ring ran dry.
    const auto stream = world.Streams().back();
    const unsigned long long frames = stream->FramesPlayed();
    AkUInt64 expected = 0;
    std::string firstError;
    for (unsigned long long f = 0; f < frames && firstError.empty(); ++f) {
        const float* frame = &stream->played[f * kChannels];
        if (frame[0] == 0.0f && frame[1] == 0.0f)
            continue;
        for (AkUInt32 c = 0; c < kChannels; ++c)
            if (frame[c] != Encode(expected, c))
                firstError = "recorded frame " + std::to_string(f) + " channel " + std::to_string(c) + " holds " +
                             std::to_string(frame[c]) + ", expected frame " + std::to_string(expected);
        ++expected;
    }
    EXPECT_EQ(firstError, "");
    EXPECT_EQ(engine.failures, 0u);
    EXPECT_GT(expected, 48000u) << "at least a second of sound got through";
    EXPECT_EQ(expected + stillQueued, engine.produced) << "every pushed frame was played or is still queued";
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    ExpectNothingLeft(world);
    world.Reset();
}

} // namespace
