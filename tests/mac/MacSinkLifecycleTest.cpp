// The macOS sink's Init, Reset and Term against the fake Core Audio world:
// what it opens, how it sizes the ring, and that every failure leaves nothing
// behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../../SoundEnginePlugin/CoreAudioCatalogue.h"
#include "../../SoundEnginePlugin/VantrelSinkParams.h"
#include "MacFixtures.h"

using fake_macos::Call;
using fake_macos::Device;
using fake_macos::Stage;
using mac_test::MacSinkTest;
using mac_test::OutputDevice;
using mac_test::ProbeSink;

namespace {

using MacSink = MacSinkTest;

// Nothing of the device is left open and the allocator is balanced.
void ExpectNothingLeft(const fake_macos::FakeMacWorld& world, const vantrel_test::TestAllocator& allocator)
{
    const fake_macos::Accounting counts = world.Counts();
    EXPECT_EQ(counts.graphsDisposed, counts.graphsCreated);
    EXPECT_EQ(counts.graphsClosed, counts.graphsOpened);
    EXPECT_FALSE(world.Unit().initialized);
    EXPECT_FALSE(world.Unit().running);
    EXPECT_EQ(counts.stringsCreated, counts.stringsReleased);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

TEST_F(MacSink, InitOpensTheHalOutputUnitOnTheChosenDevice)
{
    world.AddDevice(OutputDevice(10, "Other", "other"));
    Device device = OutputDevice(11, "Interface", "interface", {2, 6});
    device.nominalRate = 96000.0;
    world.AddDevice(device);
    world.SetDefaultOutput(10);
    context.outputId = coreaudio::StableId("interface");
    ProbeSink* sink = NewSink();
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);

    const fake_macos::UnitState unit = world.Unit();
    EXPECT_EQ(unit.description.componentType, kAudioUnitType_Output);
    EXPECT_EQ(unit.description.componentSubType, kAudioUnitSubType_HALOutput);
    EXPECT_EQ(unit.description.componentManufacturer, kAudioUnitManufacturer_Apple);
    EXPECT_EQ(unit.description.componentFlags | unit.description.componentFlagsMask, 0u);
    EXPECT_EQ(unit.device, 11u);
    ASSERT_TRUE(unit.formatSet);
    EXPECT_EQ(unit.formatScope, kAudioUnitScope_Input);
    EXPECT_EQ(unit.formatElement, 0u);
    EXPECT_EQ(unit.format.mSampleRate, 96000.0);
    EXPECT_EQ(unit.format.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(unit.format.mFormatFlags, 41u);
    EXPECT_EQ(unit.format.mBytesPerPacket, 4u);
    EXPECT_EQ(unit.format.mFramesPerPacket, 1u);
    EXPECT_EQ(unit.format.mBytesPerFrame, 4u);
    EXPECT_EQ(unit.format.mChannelsPerFrame, 8u);
    EXPECT_EQ(unit.format.mBitsPerChannel, 32u);
    EXPECT_EQ(unit.format.mReserved, 0u);
    EXPECT_EQ(unit.callback.inputProc, AURenderCallback(&VantrelSink::RenderCallback));
    EXPECT_EQ(unit.callback.inputProcRefCon, sink);
    EXPECT_TRUE(unit.initialized);
    EXPECT_FALSE(unit.running) << "nothing plays before Reset";

    EXPECT_EQ(format.uSampleRate, 96000u);
    EXPECT_EQ(format.channelConfig.uNumChannels, 8u);
    EXPECT_EQ(world.CallLog(),
              (std::vector<std::string>{"NewAUGraph", "AUGraphAddNode", "AUGraphOpen", "AUGraphNodeInfo",
                                        "AudioUnitSetProperty(CurrentDevice)", "AudioUnitSetProperty(StreamFormat)",
                                        "AUGraphSetNodeInputCallback", "AUGraphInitialize"}));
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    ExpectNothingLeft(world, allocator);
}

struct SizingCase {
    AkUInt16 maxBufferLength;
    UInt32 deviceBuffer; // 0: the device cannot tell
    AkUInt32 deviceBufferFrames;
    AkUInt32 targetFill;
    AkUInt32 capacity;
};

class RingSizing : public MacSinkTest, public testing::WithParamInterface<SizingCase> {};

TEST_P(RingSizing, HoldsFourEngineBuffersAndThreeDeviceBuffersPlusOne)
{
    const SizingCase& c = GetParam();
    Device device = OutputDevice(10, "A", "a", {2});
    device.bufferFrames = c.deviceBuffer;
    if (c.deviceBuffer == 0)
        world.FailProperty(10, kAudioDevicePropertyBufferFrameSize);
    context.SetMaxBufferLength(c.maxBufferLength);
    context.numRefillsInVoice = 16; // not asked on macOS
    ProbeSink* sink = InitOn(device);
    EXPECT_EQ(sink->DeviceBufferFrames(), c.deviceBufferFrames);
    EXPECT_EQ(sink->TargetFill(), c.targetFill);
    EXPECT_EQ(sink->Capacity(), c.capacity);
    const auto allocations = allocator.Allocations();
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[1].size, size_t(c.capacity) * 4 * 2);
    for (AkUInt32 i = 0; i < c.capacity * 2; ++i)
        ASSERT_EQ(sink->Storage()[i], 0.0f) << "storage is cleared";

    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 count = 0;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(count, (c.targetFill - c.deviceBufferFrames + c.maxBufferLength - 1) / c.maxBufferLength);
    sink->Term(&allocator);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingSizing,
                         testing::Values(SizingCase{512, 512, 512, 2048, 2560}, SizingCase{256, 1024, 1024, 3072, 3328},
                                         SizingCase{1024, 0, 1024, 4096, 5120}));

TEST_F(MacSink, SampleRateFallsBackToTheEngineThenTo48000)
{
    for (AkUInt32 proposed : {44100u, 0u}) {
        fake_macos::FakeMacWorld fresh;
        Device device = OutputDevice(10, "A", "a");
        world.AddDevice(device);
        world.FailProperty(10, kAudioDevicePropertyNominalSampleRate);
        AkAudioFormat proposal;
        proposal.uSampleRate = proposed;
        ProbeSink* sink = NewSink();
        ASSERT_EQ(sink->Init(&allocator, &context, nullptr, proposal), AK_Success);
        const AkUInt32 expected = proposed ? proposed : 48000;
        EXPECT_EQ(sink->SampleRate(), expected);
        EXPECT_EQ(world.Unit().format.mSampleRate, Float64(expected));
        EXPECT_EQ(proposal.uSampleRate, expected);
        sink->Term(&allocator);
    }
}

TEST_F(MacSink, MoreThan255OutputChannelsOpensTheFirst255)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "Huge", "huge", {200, 100}));
    EXPECT_EQ(sink->Channels(), 255u);
    EXPECT_EQ(world.Unit().format.mChannelsPerFrame, 255u);
    EXPECT_EQ(format.channelConfig.uNumChannels, 255u);
    sink->Term(&allocator);
}

TEST_F(MacSink, UnusableDeviceOrEngineBufferLengthFailsBeforeAnyGraph)
{
    struct Case {
        const char* what;
        AkUInt32 outputId;
        bool alive;
        AkUInt16 maxBufferLength;
        AKRESULT expected;
    } cases[] = {
        {"dead default", 0, false, 512, AK_NotCompatible},
        {"unknown identifier", 12345, true, 512, AK_NotCompatible},
        {"zero engine buffer", 0, true, 0, AK_InvalidParameter},
    };
    for (const Case& c : cases) {
        fake_macos::FakeMacWorld fresh;
        Device device = OutputDevice(10, "A", "a");
        device.alive = c.alive;
        context.outputId = c.outputId;
        context.SetMaxBufferLength(c.maxBufferLength);
        ProbeSink* sink = InitOn(device, c.expected);
        EXPECT_EQ(world.Counts().graphsCreated, 0) << c.what;
        EXPECT_EQ(sink->Reset(), AK_Fail) << c.what;
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        ExpectNothingLeft(world, allocator);
    }
}

struct FailureCase {
    Call call;
    AKRESULT expected;
};

class InitFailure : public MacSinkTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(InitFailure, ReturnsItsCodeAndLeavesNothingBehind)
{
    world.FailCall(GetParam().call, -1);
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"), GetParam().expected);
    EXPECT_EQ(sink->Storage(), nullptr);
    const fake_macos::Accounting counts = world.Counts();
    EXPECT_EQ(counts.graphsDisposed, counts.graphsCreated);
    EXPECT_FALSE(world.Unit().exists);
    EXPECT_EQ(allocator.LiveBlocks(), 1u) << "only the sink itself";
    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    ExpectNothingLeft(world, allocator);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, InitFailure,
                         testing::Values(FailureCase{Call::NewAUGraph, AK_Fail}, FailureCase{Call::AUGraphAddNode, AK_Fail},
                                         FailureCase{Call::AUGraphOpen, AK_Fail}, FailureCase{Call::AUGraphNodeInfo, AK_Fail},
                                         FailureCase{Call::SetCurrentDevice, AK_Fail},
                                         FailureCase{Call::SetStreamFormat, AK_NotCompatible},
                                         FailureCase{Call::AUGraphSetNodeInputCallback, AK_Fail},
                                         FailureCase{Call::AUGraphInitialize, AK_Fail}));

TEST_F(MacSink, RingAllocationFailureClosesTheGraph)
{
    allocator.FailMallocAt(1); // the sink is call 0
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"), AK_InsufficientMemory);
    EXPECT_EQ(world.Counts().graphsDisposed, 1);
    EXPECT_EQ(world.Counts().unitsUninitialised, 1);
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, ResetTwiceStopsPrimesAndRestarts)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    ASSERT_EQ(sink->Reset(), AK_Success);
    EXPECT_TRUE(world.Unit().running);
    EXPECT_TRUE(sink->Running());
    world.Render(100);
    ConsumeFrames(sink, 2, 512);
    ASSERT_EQ(sink->Reset(), AK_Success);
    EXPECT_EQ(sink->ReadPos(), 0u);
    EXPECT_EQ(sink->WritePos(), 512u) << "one device buffer of silence";
    const fake_macos::Accounting counts = world.Counts();
    EXPECT_EQ(counts.starts, 2);
    EXPECT_EQ(counts.stops, 1);
    const std::vector<std::string> log = world.CallLog();
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"AUGraphStart", "AUGraphStop", "AUGraphStart"}));
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, FailedStartLeavesTheSinkStoppedUntilALaterReset)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    world.FailCall(Call::AUGraphStart, kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_FALSE(sink->Running());
    world.FailCall(Call::AUGraphStart, noErr);
    EXPECT_EQ(sink->Reset(), AK_Success);
    EXPECT_TRUE(sink->Running());
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, ResetWhoseStopFailsLeavesTheRunningRingAlone)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    ASSERT_EQ(sink->Reset(), AK_Success);
    ConsumeFrames(sink, 2, 512);
    world.Render(512);
    const AkUInt64 readPos = sink->ReadPos();
    const AkUInt64 writePos = sink->WritePos();
    world.FailCall(Call::AUGraphStop, kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_EQ(sink->ReadPos(), readPos) << "positions rewritten under a graph that still renders";
    EXPECT_EQ(sink->WritePos(), writePos);
    EXPECT_TRUE(sink->Running());
    world.FailCall(Call::AUGraphStop, noErr);
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, ADeviceWhoseClockStopsIsLostAndResetDoesNotPretendToRecover)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    ASSERT_EQ(sink->Reset(), AK_Success);
    world.Render(512);
    AkUInt32 count = 0;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // no render cycle any more
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, ADeviceBufferTooLargeForTheRingIsRefused)
{
    fake_macos::Device device = OutputDevice(10, "A", "a");
    device.bufferFrames = 0xFFFFFFFF;
    ProbeSink* sink = InitOn(device, AK_DeviceNotCompatible);
    EXPECT_EQ(sink->Storage(), nullptr);
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, TermStopsARunningGraphBeforeDisposingOfIt)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    ASSERT_EQ(sink->Reset(), AK_Success);
    sink->Term(&allocator);
    const std::vector<std::string> log = world.CallLog();
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"AUGraphStop", "AudioUnitUninitialize", "AUGraphClose", "DisposeAUGraph"}));
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, TermWithoutResetDisposesOfAGraphThatNeverRan)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    sink->Term(&allocator);
    EXPECT_EQ(world.Counts().starts, 0);
    EXPECT_EQ(world.Counts().unitsUninitialised, 1);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, IsDataNeededFailsOnlyWhenAutoDetectChanged)
{
    world.AddDevice(OutputDevice(10, "A", "a"));
    VantrelSinkParams params;
    ProbeSink* sink = NewSink();
    ASSERT_EQ(sink->Init(&allocator, &context, &params, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 count = 0;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    const bool changed = false;
    params.SetParam(VantrelSinkParams::kAutoDetectParamId, &changed, sizeof changed);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    EXPECT_EQ(count, 0u);
    sink->Term(&allocator);
}

TEST_F(MacSink, AutoDetectOffAnnouncesAnAnonymousLayout)
{
    world.AddDevice(OutputDevice(10, "A", "a", {6}));
    VantrelSinkParams params;
    const bool off = false;
    params.SetParam(VantrelSinkParams::kAutoDetectParamId, &off, sizeof off);
    ProbeSink* sink = NewSink();
    ASSERT_EQ(sink->Init(&allocator, &context, &params, format), AK_Success);
    EXPECT_EQ(format.channelConfig.eConfigType, AK_ChannelConfigType_Anonymous);
    EXPECT_EQ(format.channelConfig.uNumChannels, 6u);
    sink->Term(&allocator);
}

} // namespace
