// The render callback, one cycle at a time through the fake HAL output unit:
// what each buffer receives from the ring, and when starvation is raised.
#include <gtest/gtest.h>

#include "MacFixtures.h"

using fake_macos::BufferShape;
using mac_test::MacSinkTest;
using mac_test::OutputDevice;
using mac_test::ProbeSink;

namespace {

class RenderCallback : public MacSinkTest {
protected:
    // A running sink on a device of `channels` channels and 512-frame buffers,
    // past start-up (the engine has once filled the ring to its target, and
    // all of it has played), holding `stored` identifiable frames from m_base on.
    ProbeSink* Playing(AkUInt32 channels, AkUInt16 stored)
    {
        ProbeSink* sink = InitOn(OutputDevice(10, "A", "a", {channels}));
        EXPECT_EQ(sink->Reset(), AK_Success);
        sink->PushSilence(sink->TargetFill());
        while (sink->ReadPos() < sink->WritePos())
            world.Render(512);
        EXPECT_FALSE(sink->IsStarved());
        m_base = sink->ReadPos();
        if (stored > 0)
            ConsumeFrames(sink, channels, stored);
        return sink;
    }

    void TearDown() override
    {
        if (m_sink)
            m_sink->Term(&allocator);
    }

    ProbeSink* m_sink = nullptr;
    AkUInt64 m_base = 0;
};

TEST_F(RenderCallback, FullRingFillsEveryBufferAndAdvancesTheReadPosition)
{
    m_sink = Playing(4, 512);
    const AkUInt64 signals = context.Signals();
    const auto out = world.Render(512);
    ASSERT_EQ(out.size(), 4u);
    for (AkUInt32 c = 0; c < 4; ++c)
        for (AkUInt32 k = 0; k < 512; ++k)
            ASSERT_EQ(out[c][k], Sample(k, c)) << c << "/" << k;
    EXPECT_EQ(m_sink->ReadPos(), m_base + 512);
    EXPECT_FALSE(m_sink->IsStarved());
    EXPECT_EQ(context.Signals(), signals + 1);
}

TEST_F(RenderCallback, ShortRingPadsWithSilenceAndRaisesStarvationWhileRunning)
{
    m_sink = Playing(2, 200);
    const auto out = world.Render(512);
    for (AkUInt32 c = 0; c < 2; ++c) {
        for (AkUInt32 k = 0; k < 200; ++k)
            ASSERT_EQ(out[c][k], Sample(k, c));
        for (AkUInt32 k = 200; k < 512; ++k)
            ASSERT_EQ(out[c][k], 0.0f);
    }
    EXPECT_EQ(m_sink->ReadPos(), m_base + 200);
    EXPECT_TRUE(m_sink->IsStarved());
}

TEST_F(RenderCallback, EmptyRingGivesSilenceAndStillWakesTheEngine)
{
    m_sink = Playing(2, 0);
    const AkUInt64 signals = context.Signals();
    const auto out = world.Render(256);
    for (const auto& channel : out)
        for (float s : channel)
            ASSERT_EQ(s, 0.0f);
    EXPECT_TRUE(m_sink->IsStarved());
    EXPECT_EQ(context.Signals(), signals + 1);
}

TEST_F(RenderCallback, ShortReadBeforeStartIsNotStarvation)
{
    m_sink = InitOn(OutputDevice(10, "A", "a", {2}));
    ConsumeFrames(m_sink, 2, 100);
    const auto out = world.Render(512);
    EXPECT_EQ(out[1][99], Sample(99, 1));
    EXPECT_EQ(out[1][100], 0.0f);
    EXPECT_FALSE(m_sink->IsStarved());
}

TEST_F(RenderCallback, BufferChannelsBeyondTheRingAreSilent)
{
    m_sink = Playing(2, 512);
    const auto out = world.Render(512, BufferShape::NonInterleaved, 5);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1][7], Sample(7, 1));
    for (AkUInt32 c = 2; c < 5; ++c)
        for (float s : out[c])
            ASSERT_EQ(s, 0.0f);
}

TEST_F(RenderCallback, InterleavedBufferTakesTheChannelsInAlternateSlots)
{
    m_sink = Playing(2, 512);
    const auto out = world.Render(512, BufferShape::Interleaved, 2);
    for (AkUInt32 c = 0; c < 2; ++c)
        for (AkUInt32 k = 0; k < 512; ++k)
            ASSERT_EQ(out[c][k], Sample(k, c));
}

TEST_F(RenderCallback, BufferWithoutDataIsSkippedWithoutTakingAChannel)
{
    m_sink = Playing(3, 512);
    const auto out = world.Render(512, BufferShape::NullData);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].empty());
    EXPECT_EQ(out[1][5], Sample(5, 0));
    EXPECT_EQ(out[2][5], Sample(5, 1));
    EXPECT_EQ(m_sink->ReadPos(), m_base + 512);
}

TEST_F(RenderCallback, NullListOrSinkDoesNothing)
{
    m_sink = Playing(2, 512);
    const AkUInt64 signals = context.Signals();
    world.Render(512, BufferShape::NullList);
    EXPECT_EQ(m_sink->ReadPos(), m_base + 0);
    EXPECT_EQ(context.Signals(), signals);

    AudioBufferList list{};
    EXPECT_EQ(VantrelSink::RenderCallback(nullptr, nullptr, nullptr, 0, 512, &list), noErr);
    EXPECT_EQ(m_sink->ReadPos(), m_base + 0);
}

TEST_F(RenderCallback, WritesNoMoreThanTheBufferHolds)
{
    m_sink = Playing(2, 512);
    // An interleaved buffer with room for 100 of the 512 frames asked for.
    std::vector<float> memory(2 * 512, fake_macos::FakeMacWorld::kUnwrittenSample);
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 2;
    list.mBuffers[0].mDataByteSize = 100 * 2 * sizeof(float);
    list.mBuffers[0].mData = memory.data();
    EXPECT_EQ(VantrelSink::RenderCallback(m_sink, nullptr, nullptr, 0, 512, &list), noErr);
    EXPECT_EQ(memory[2 * 99 + 1], Sample(99, 1));
    for (size_t i = 2 * 100; i < memory.size(); ++i)
        ASSERT_EQ(memory[i], fake_macos::FakeMacWorld::kUnwrittenSample) << "written past the buffer at " << i;
}

TEST_F(RenderCallback, ReadsAcrossTheEndOfTheRing)
{
    m_sink = Playing(2, 300);
    world.Render(300);
    const AkUInt32 capacity = m_sink->Capacity();
    AkUInt64 produced = 300;
    while (m_sink->WritePos() % capacity + 512 <= capacity) {
        ConsumeFrames(m_sink, 2, 512, produced);
        produced += 512;
        world.Render(512);
    }
    ConsumeFrames(m_sink, 2, 512, produced); // straddles the end of the storage
    const auto out = world.Render(512);
    for (AkUInt32 c = 0; c < 2; ++c)
        for (AkUInt32 k = 0; k < 512; ++k)
            ASSERT_EQ(out[c][k], Sample(produced + k, c)) << k;
}

} // namespace

// The HAL's time stamps: a cycle whose sample time jumped past the last
// cycle's end follows cycles the device ran without calling (an overload).
// The frames it ran on by are a dropout: one starvation report, and one
// monitor message with their count, however full the ring.
TEST_F(RenderCallback, ATimeStampThatJumpsIsOneDropoutWithItsFrames)
{
    m_sink = Playing(2, 0);
    AkUInt64 fed = 0;
    // Each cycle as the engine keeps the ring fed: one buffer in, one out.
    auto cycle = [&] {
        ConsumeFrames(m_sink, 2, 512, fed);
        fed += 512;
        world.Render(512);
    };
    cycle();
    cycle();
    EXPECT_FALSE(m_sink->IsStarved()) << "a clock that runs on evenly";
    world.SkipFrames(1000);
    cycle();
    EXPECT_TRUE(m_sink->IsStarved());
    m_sink->ResetStarved();
    AkUInt32 count = 0;
    for (int i = 0; i < 7; ++i) { // eight periods after the one that jumped
        cycle();
        ASSERT_EQ(m_sink->IsDataNeeded(count), AK_Success) << "a dropout is no lost device";
    }
    EXPECT_FALSE(m_sink->IsStarved()) << "once per event";
    EXPECT_EQ(context.Messages(), 0u) << "posted only once no later signal can join it";
    cycle();
    ASSERT_EQ(m_sink->IsDataNeeded(count), AK_Success);
    ASSERT_EQ(context.Messages(), 1u);
    EXPECT_EQ(context.Message(0), "Vantrel: dropout at the device, 1000 frames");
}
