// The fake HAL output unit's own I/O thread plays several seconds of engine
// ticks at the device's pace. Every sample carries its frame number and
// channel; the unit's recording must hold the frames in order, with nothing
// lost once playback has started.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CallbackHold.h"
#include "EngineTicks.h"
#include "MacFixtures.h"

using namespace std::chrono;
using mac_test::MacSinkTest;
using mac_test::OutputDevice;
using mac_test::ProbeSink;

namespace {

constexpr AkUInt32 kChannels = 4;
constexpr AkUInt16 kEngineFrames = 512;

using IoThreadStream = MacSinkTest;

TEST_F(IoThreadStream, PlaysEveryEngineFrameInOrder)
{
    fake_macos::Device device = OutputDevice(10, "A", "a", {kChannels});
    device.bufferFrames = 256;
    device.nominalRate = 48000.0;
    world.UseIoThread(true);
    context.SetMaxBufferLength(kEngineFrames);
    ProbeSink* sink = InitOn(device);
    ASSERT_EQ(sink->Reset(), AK_Success);

    // The engine: woken by the I/O thread's signal, a tick whenever the ring wants data.
    const vantrel_test::EngineRun engine =
        vantrel_test::RunEngineTicks(*sink, context, kChannels, kEngineFrames, seconds(3), Sample);
    EXPECT_EQ(engine.failures, 0u);
    sink->Term(&allocator); // stops the I/O thread
    const AkUInt64 periods = world.IoPeriods();

    // Silence first (priming, and any short read before the engine caught up),
    // then every produced frame in order; silence only where the ring ran dry.
    // Term fades the last period that sounds down to 0, frame i of n at
    // (n - 1 - i) / n, and only silence follows it: the stop cuts no waveform.
    const auto recorded = world.Recorded();
    ASSERT_EQ(recorded.size(), kChannels);
    size_t lastSound = 0;
    for (size_t k = 0; k < recorded[0].size(); ++k)
        if (recorded[0][k] != 0.0f)
            lastSound = k;
    const size_t fadeStart = lastSound / 256 * 256;
    AkUInt64 next = 0;
    AkUInt64 silent = 0;
    for (size_t k = 0; k < fadeStart; ++k) {
        if (recorded[0][k] == 0.0f) {
            ++silent;
            for (AkUInt32 c = 1; c < kChannels; ++c)
                ASSERT_EQ(recorded[c][k], 0.0f) << "frame " << k;
            continue;
        }
        for (AkUInt32 c = 0; c < kChannels; ++c)
            ASSERT_EQ(recorded[c][k], Sample(next, c)) << "recorded frame " << k << " channel " << c;
        ++next;
    }
    ASSERT_LE(fadeStart + 256, recorded[0].size());
    for (AkUInt32 i = 0; i < 256; ++i)
        for (AkUInt32 c = 0; c < kChannels; ++c)
            ASSERT_EQ(recorded[c][fadeStart + i], Sample(next + i, c) * (float(255 - i) / 256.0f))
                << "faded frame " << i << " channel " << c;
    EXPECT_EQ(recorded[0][fadeStart + 255], 0.0f);
    next += 256;
    for (size_t k = fadeStart + 256; k < recorded[0].size(); ++k)
        for (AkUInt32 c = 0; c < kChannels; ++c)
            ASSERT_EQ(recorded[c][k], 0.0f) << "sound after the fade-out at frame " << k;
    EXPECT_GT(next, AkUInt64(48000)) << "at least a second of sound got through";
    EXPECT_GE(engine.produced, next);
    EXPECT_LE(engine.produced - next, AkUInt64(4096 + kEngineFrames)) << "only what was still in the ring is missing";
    EXPECT_EQ(recorded[0].size(), periods * 256);
    EXPECT_EQ(context.Signals(), periods);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(IoThreadStream, ResetWhileTheDevicePlaysClearsTheRingOnlyOnceTheUnitHasStopped)
{
    fake_macos::Device device = OutputDevice(10, "A", "a", {kChannels});
    device.bufferFrames = 256;
    device.nominalRate = 48000.0;
    world.UseIoThread(true);
    context.SetMaxBufferLength(kEngineFrames);
    ProbeSink* sink = InitOn(device);
    ASSERT_EQ(sink->Reset(), AK_Success);
    const vantrel_test::EngineRun engine =
        vantrel_test::RunEngineTicks(*sink, context, kChannels, kEngineFrames, milliseconds(200), Sample);
    ASSERT_GT(engine.produced, 0u);
    ASSERT_GT(sink->ReadPos(), 0u);

    // The stop lets the I/O thread complete the cycle it has begun, so a
    // cycle can run between the call of the stop and its return. The
    // restarted unit is driven step by step: nothing reads the ring after
    // the Reset but this test.
    world.UseIoThread(false);
    ASSERT_EQ(sink->Reset(), AK_Success);
    EXPECT_EQ(sink->ReadPos(), 0u) << "a render cycle ran after the ring was cleared";
    EXPECT_EQ(sink->WritePos(), 256u);
    EXPECT_FALSE(sink->IsStarved());

    const auto priming = world.Render(256);
    ConsumeFrames(sink, kChannels, kEngineFrames);
    const auto sound = world.Render(256);
    for (AkUInt32 c = 0; c < kChannels; ++c)
        for (AkUInt32 k = 0; k < 256; ++k) {
            ASSERT_EQ(priming[c][k], 0.0f) << c << "/" << k;
            ASSERT_EQ(sound[c][k], Sample(k, c)) << c << "/" << k;
        }
    sink->Term(&allocator);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// Apple promises no render cycle after AUGraphStop has returned: one that is
// still running when it returns keeps Reset from moving the ring under it.
TEST_F(IoThreadStream, ResetWaitsForARenderCycleStillRunningAfterTheStop)
{
    fake_macos::Device device = OutputDevice(10, "A", "a", {2});
    device.bufferFrames = 256;
    world.UseIoThread(true);
    vantrel_test::CallbackHold hold;
    world.CycleAfterStop(true, [&] { hold.WaitHeld(); });
    context.SetMaxBufferLength(kEngineFrames);
    context.onSignal = [&] {
        if (!world.Unit().running)
            hold.Hook();
    };
    ProbeSink* sink = InitOn(device);
    ASSERT_EQ(sink->Reset(), AK_Success);
    while (world.IoPeriods() < 4)
        std::this_thread::sleep_for(milliseconds(1));

    vantrel_test::TestAudioBuffer buffer(2, kEngineFrames, kEngineFrames);
    buffer.Fill([](AkUInt32, AkUInt32) { return 0.25f; });
    sink->Consume(&buffer, AkRamp());
    hold.Arm();
    std::atomic<bool> returned{false};
    bool returnedWhileInside = false;
    AkUInt64 writePosHeld = 0;
    AkUInt64 writePosLater = 0;
    std::thread releaser([&] {
        hold.WaitHeld();
        writePosHeld = sink->WritePos();
        // Longer than the fade's bound, well inside the bound on a cycle in flight.
        std::this_thread::sleep_for(milliseconds(80));
        writePosLater = sink->WritePos();
        returnedWhileInside = returned.load();
        hold.Release();
    });
    EXPECT_EQ(sink->Reset(), AK_Success);
    returned = true;
    releaser.join();
    EXPECT_FALSE(returnedWhileInside) << "Reset returned under a render cycle still running";
    EXPECT_EQ(writePosLater, writePosHeld) << "Reset restarted the ring under a render cycle still running";
    for (int i = 0; i < 20; ++i) {
        EXPECT_LE(sink->ReadPos(), sink->WritePos());
        std::this_thread::sleep_for(milliseconds(1));
    }
    sink->Term(&allocator);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

} // namespace
