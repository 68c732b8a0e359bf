// The macOS sink's Init, Reset and Term against the fake Core Audio world:
// what it opens, how it sizes the ring, and that every failure leaves nothing
// behind.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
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
    // Created and disposed are compared with each other and not with fixed numbers, so the check
    // holds for a test that opened no graph as well as for one that opened several.
    const fake_macos::Accounting counts = world.Counts();
    EXPECT_EQ(counts.graphsDisposed, counts.graphsCreated);
    EXPECT_EQ(counts.graphsClosed, counts.graphsOpened);
    EXPECT_FALSE(world.Unit().initialized);
    EXPECT_FALSE(world.Unit().running);
    EXPECT_EQ(counts.stringsCreated, counts.stringsReleased);
    // The sink itself is a block of this allocator, so call this helper only after Term.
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
    // The identifier is derived from the device's uid and names the device that is not the
    // default. A sink that ignored it would open device 10.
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
    // Eight channels of 32 bits would take 32 bytes per frame if they were interleaved. The 4
    // expected here describes a single channel, as each channel has a buffer of its own.
    EXPECT_EQ(unit.format.mBytesPerPacket, 4u);
    EXPECT_EQ(unit.format.mFramesPerPacket, 1u);
    EXPECT_EQ(unit.format.mBytesPerFrame, 4u);
    // The device's two output streams of 2 and 6 channels are opened together as 8.
    EXPECT_EQ(unit.format.mChannelsPerFrame, 8u);
    EXPECT_EQ(unit.format.mBitsPerChannel, 32u);
    EXPECT_EQ(unit.format.mReserved, 0u);
    EXPECT_EQ(unit.callback.inputProc, AURenderCallback(&VantrelSink::RenderCallback));
    // The callback is a static function and finds its sink through this pointer, so the sink must
    // stay at its address while the graph can render.
    EXPECT_EQ(unit.callback.inputProcRefCon, sink);
    EXPECT_TRUE(unit.initialized);
    EXPECT_FALSE(unit.running) << "nothing plays before Reset";

    // The format argument goes both ways: Init overwrites it with the device's rate and channel
    // count, which is how the engine learns what to deliver.
    EXPECT_EQ(format.uSampleRate, 96000u);
    EXPECT_EQ(format.channelConfig.uNumChannels, 8u);
    // The whole log is compared, so an extra call fails as well as a changed order. The unit
    // exists only once the graph is open, and device, format and callback are all in place before
    // the graph is initialised.
    EXPECT_EQ(world.CallLog(),
              (std::vector<std::string>{"NewAUGraph", "AUGraphAddNode", "AUGraphOpen", "AUGraphNodeInfo",
                                        "AudioUnitSetProperty(CurrentDevice)", "AudioUnitSetProperty(StreamFormat)",
                                        "AUGraphSetNodeInputCallback", "AUGraphInitialize"}));

    // What the engine sends plays on the chosen device, after its priming
    // period of silence, and nothing plays on the default one.
    ASSERT_EQ(sink->Reset(), AK_Success);
    // Reset has already stored one device period of 512 silent frames. The first Render plays
    // those and the second plays the 512 frames sent here, so recorded frame 512 + k must be
    // engine frame k.
    ConsumeFrames(sink, 8, 512);
    world.Render(512);
    world.Render(512);
    const auto played = world.RecordedOn(11);
    ASSERT_EQ(played.size(), 8u);
    for (AkUInt32 c = 0; c < 8; ++c) {
        ASSERT_EQ(played[c].size(), 1024u);
        for (AkUInt32 k = 0; k < 512; ++k) {
            ASSERT_EQ(played[c][k], 0.0f) << "priming, channel " << c << " frame " << k;
            ASSERT_EQ(played[c][512 + k], Sample(k, c)) << "channel " << c << " frame " << k;
        }
    }
    EXPECT_TRUE(world.RecordedOn(10).empty());
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    ExpectNothingLeft(world, allocator);
}

// No sink takes part here: the test drives the fake's own graph functions. It pins down that the
// fake refuses a property set in the wrong place, without which the sink's tests could pass with a
// wrong scope or element.
TEST_F(MacSink, TheUnitTakesTheDeviceAndTheFormatOnlyWhereTheyLive)
{
    world.AddDevice(OutputDevice(10, "A", "a"));
    AUGraph graph = nullptr;
    AUNode node = 0;
    AudioUnit unit = nullptr;
    AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
    ASSERT_EQ(NewAUGraph(&graph), noErr);
    ASSERT_EQ(AUGraphAddNode(graph, &description, &node), noErr);
    // Opening the graph creates its units, so AUGraphNodeInfo has a unit to hand out only after
    // this call.
    ASSERT_EQ(AUGraphOpen(graph), noErr);
    ASSERT_EQ(AUGraphNodeInfo(graph, node, nullptr, &unit), noErr);

    // The device belongs to the unit as a whole (global scope, element 0); a
    // format to one side of one of its two elements, and only the sides that
    // face the program can be set (input scope of element 0, output scope of
    // element 1).
    const AudioObjectID device = 10;
    const AudioStreamBasicDescription streamFormat{48000.0, kAudioFormatLinearPCM, 41, 4, 1, 4, 2, 32, 0};
    struct Case {
        AudioUnitPropertyID property;
        AudioUnitScope scope;
        AudioUnitElement element;
        OSStatus expected;
    } cases[] = {
        {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Input, 0, kAudioUnitErr_InvalidScope},
        {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Output, 0, kAudioUnitErr_InvalidScope},
        {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 1, kAudioUnitErr_InvalidElement},
        {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, noErr},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidScope},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 2, kAudioUnitErr_InvalidElement},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, kAudioUnitErr_PropertyNotWritable},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, kAudioUnitErr_PropertyNotWritable},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, noErr},
    };
    // The device row passes an object identifier and the format row a stream description. Pointer
    // and size are switched together, so that a refusal comes from scope or element and not from a
    // wrong size.
    for (const Case& c : cases) {
        const bool isDevice = c.property == kAudioOutputUnitProperty_CurrentDevice;
        const void* data = isDevice ? static_cast<const void*>(&device) : &streamFormat;
        const UInt32 size = isDevice ? UInt32(sizeof device) : UInt32(sizeof streamFormat);
        EXPECT_EQ(AudioUnitSetProperty(unit, c.property, c.scope, c.element, data, size), c.expected)
            << c.property << " scope " << c.scope << " element " << c.element;
    }
    // The last row of the table did set a format, but on the output side of element 1, and that
    // must not count as the playback format.
    EXPECT_FALSE(world.Unit().formatSet) << "only the input side of element 0 feeds the device";
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &streamFormat,
                                   sizeof streamFormat),
              noErr);
    EXPECT_TRUE(world.Unit().formatSet);
    EXPECT_EQ(world.Unit().device, device);
    ASSERT_EQ(AUGraphClose(graph), noErr);
    ASSERT_EQ(DisposeAUGraph(graph), noErr);
}

// The first two fields are the input and the other three the sizes Init must arrive at, all in
// frames.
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
    // The zero is not handed over as a size; the property query itself fails, and Init has to
    // choose a size without it.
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
    // Block 0 is the sink and block 1 its ring, with 4 bytes per sample and two channels: 2560
    // frames take 20480 bytes.
    EXPECT_EQ(allocations[1].size, size_t(c.capacity) * 4 * 2);
    for (AkUInt32 i = 0; i < c.capacity * 2; ++i)
        ASSERT_EQ(sink->Storage()[i], 0.0f) << "storage is cleared";

    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 count = 0;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    // Reset leaves one device period in the ring, and the engine is asked for the rest of the
    // target in whole buffers, rounded up. For 512/512 that is (2048 - 512 + 511) / 512 = 3, for
    // 256/1024 it is (3072 - 1024 + 255) / 256 = 8.
    EXPECT_EQ(count, (c.targetFill - c.deviceBufferFrames + c.maxBufferLength - 1) / c.maxBufferLength);
    sink->Term(&allocator);
}

// The target is the larger of four engine buffers and three device buffers, and the capacity is
// one engine buffer more. In the first case 2048 beats 1536 and 2560 is the capacity. In the
// second, 3072 beats 1024 and the capacity is 3328. In the third the device counts as 1024 frames,
// so 4096 beats 3072 and the capacity is 5120.
INSTANTIATE_TEST_SUITE_P(Cases, RingSizing,
                         testing::Values(SizingCase{512, 512, 512, 2048, 2560}, SizingCase{256, 1024, 1024, 3072, 3328},
                                         SizingCase{1024, 0, 1024, 4096, 5120}));

TEST_F(MacSink, SampleRateFallsBackToTheEngineThenTo48000)
{
    // A proposed rate of 0 means that the engine has none to offer, which leaves 48000.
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
        // The rate that was settled on is also written back to the engine's format, so both sides
        // run at the same one.
        EXPECT_EQ(proposal.uSampleRate, expected);
        sink->Term(&allocator);
    }
}

// The streams add up to 300 channels, but the engine's channel configuration keeps the count in 8
// bits, where 300 would wrap to 44.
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
    // An identifier of 0 asks for the default device. The rows share one context, so the loop sets
    // both the identifier and the buffer length again for each of them.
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
        // A sink whose Init failed can still be called: Reset reports failure and Term succeeds
        // and frees the sink.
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

// One framework call fails per case. Init must undo the steps before it on its own, so the checks
// up to the block count run before Term has had a chance to tidy up.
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

// The rows follow the order in which Init opens the graph, so later rows have more to undo. A
// refused stream format is the one failure reported as incompatible; the others give the general
// code.
INSTANTIATE_TEST_SUITE_P(EveryStep, InitFailure,
                         testing::Values(FailureCase{Call::NewAUGraph, AK_Fail}, FailureCase{Call::AUGraphAddNode, AK_Fail},
                                         FailureCase{Call::AUGraphOpen, AK_Fail}, FailureCase{Call::AUGraphNodeInfo, AK_Fail},
                                         FailureCase{Call::SetCurrentDevice, AK_Fail},
                                         FailureCase{Call::SetStreamFormat, AK_NotCompatible},
                                         FailureCase{Call::AUGraphSetNodeInputCallback, AK_Fail},
                                         FailureCase{Call::AUGraphInitialize, AK_Fail}));

// An allocator that throws std::bad_alloc from its first Malloc.
class ThrowingAllocator : public vantrel_test::AllocatorFrontEnd {
public:
    using AllocatorFrontEnd::AllocatorFrontEnd;
    void* Malloc(size_t, const char*, AkUInt32) override { throw std::bad_alloc(); }
};

// Both exceptions strike late: one in the call that initialises the graph, the other at the ring,
// which is allocated after the graph is ready. In either case the unit has to be uninitialised and
// the graph disposed of, and the exception must not reach the engine.
TEST_F(MacSink, AnExceptionInsideInitEndsInFailInitWithNothingOpen)
{
    struct Case {
        const char* what;
        bool allocatorThrows; // else the last step of the graph's opening throws
        AKRESULT expected;
    } cases[] = {
        {"framework call", false, AK_Fail},
        {"ring allocation", true, AK_InsufficientMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_macos::FakeMacWorld fresh;
        world.AddDevice(OutputDevice(10, "A", "a"));
        if (!c.allocatorThrows)
            world.ThrowFromCall(Call::AUGraphInitialize);
        ThrowingAllocator throwing(allocator);
        ProbeSink* sink = NewSink();
        // Starts as success, so an Init that threw without returning a code would fail the
        // comparison below as well.
        AKRESULT result = AK_Success;
        // The sink itself comes from the ordinary allocator; just the Malloc calls inside Init
        // meet the throwing one.
        EXPECT_NO_THROW(result = sink->Init(c.allocatorThrows ? static_cast<AK::IAkPluginMemAlloc*>(&throwing)
                                                              : &allocator,
                                            &context, nullptr, format));
        EXPECT_EQ(result, c.expected);
        const fake_macos::Accounting counts = world.Counts();
        EXPECT_EQ(counts.graphsCreated, 1);
        EXPECT_EQ(counts.graphsDisposed, 1);
        EXPECT_EQ(counts.unitsUninitialised, 1);
        EXPECT_FALSE(world.Unit().exists);
        EXPECT_EQ(sink->Storage(), nullptr);
        EXPECT_EQ(allocator.LiveBlocks(), 1u) << "only the sink itself";
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        ExpectNothingLeft(world, allocator);
    }
}

TEST_F(MacSink, RingAllocationFailureClosesTheGraph)
{
    allocator.FailMallocAt(1); // the sink is call 0
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"), AK_InsufficientMemory);
    // The ring is allocated after the graph has been initialised, so this failure has a complete
    // graph to take down. Here Malloc returns null, the counterpart to the throwing allocator
    // above.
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
    // Rendering 100 frames and storing 512 more moves both positions away from their starting
    // values, so the 0 and 512 expected after the second Reset must have been set by it.
    world.Render(100);
    ConsumeFrames(sink, 2, 512);
    ASSERT_EQ(sink->Reset(), AK_Success);
    EXPECT_EQ(sink->ReadPos(), 0u);
    EXPECT_EQ(sink->WritePos(), 512u) << "one device buffer of silence";
    const fake_macos::Accounting counts = world.Counts();
    EXPECT_EQ(counts.starts, 2);
    // The first Reset finds nothing running and makes no stop call; the single stop belongs to the
    // second.
    EXPECT_EQ(counts.stops, 1);
    const std::vector<std::string> log = world.CallLog();
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"AUGraphStart", "AUGraphStop", "AUGraphStart"}));
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, ARestartBeginsAfresh)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a")); // 512-frame periods, target 2048
    ASSERT_EQ(sink->Reset(), AK_Success);
    // The first run: the ring reached its target, played dry and starved.
    sink->PushSilence(sink->TargetFill());
    // With 512 primed and 2048 pushed, the ring holds 2560 frames, which take five periods to
    // play.
    while (sink->ReadPos() < sink->WritePos())
        world.Render(512);
    // One more period finds the ring empty after it had reached its target, and that is what
    // counts as starvation.
    world.Render(512);
    ASSERT_TRUE(sink->IsStarved());
    AkUInt32 count = 0;
    ASSERT_EQ(sink->IsDataNeeded(count), AK_Success);

    // Stopped (its restart failed) for longer than a running device may go
    // without a period, then started again.
    world.FailCall(Call::AUGraphStart, kAudioUnitErr_CannotDoInCurrentContext);
    // The stop succeeds and the start does not, so the sink is left standing still with the
    // starved mark of its first run.
    ASSERT_EQ(sink->Reset(), AK_Fail);
    // This is real time, as the sink keeps its own clock here. On a running device a gap of this
    // length would be reported as starvation.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    world.FailCall(Call::AUGraphStart, noErr);
    ASSERT_EQ(sink->Reset(), AK_Success);

    EXPECT_FALSE(sink->IsStarved());
    EXPECT_EQ(sink->ReadPos(), 0u);
    EXPECT_EQ(sink->WritePos(), 512u);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success) << "the device's clock is watched from the new start";
    // The ring is 1536 frames short of its target of 2048, which makes three buffers of 512.
    EXPECT_EQ(count, 3u);
    // Until the engine fills the ring again, a short period is start-up.
    world.Render(512);
    // The first period plays the priming silence and this one finds the ring empty, yet it is not
    // starvation, because the ring has not reached its target since the restart.
    world.Render(512);
    EXPECT_FALSE(sink->IsStarved());
    // What the engine sends now plays as sent: nothing faded, nothing held back.
    ConsumeFrames(sink, 2, 512);
    const auto out = world.Render(512);
    for (AkUInt32 c = 0; c < 2; ++c)
        for (AkUInt32 k = 0; k < 512; ++k)
            ASSERT_EQ(out[c][k], Sample(k, c)) << c << "/" << k;
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, FailedStartLeavesTheSinkStoppedUntilALaterReset)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    world.FailCall(Call::AUGraphStart, kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_FALSE(sink->Running());
    // Setting noErr takes the injected failure away, so the same sink can be started by a further
    // Reset without a new Init.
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
    // Both positions have moved by now: 512 frames were read, and 1024 were written including the
    // priming. A Reset that cleared the ring in spite of the failed stop would show up as 0 and
    // 512.
    const AkUInt64 readPos = sink->ReadPos();
    const AkUInt64 writePos = sink->WritePos();
    world.FailCall(Call::AUGraphStop, kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_EQ(sink->ReadPos(), readPos) << "positions rewritten under a graph that still renders";
    EXPECT_EQ(sink->WritePos(), writePos);
    EXPECT_TRUE(sink->Running());
    // The stop has to work again before Term, which must halt the graph before it frees the ring.
    world.FailCall(Call::AUGraphStop, noErr);
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

// At file scope because UseClock takes a plain function pointer, which cannot carry a captured
// variable. The test sets it before use and moves it by hand.
std::chrono::steady_clock::time_point macTestNow{};
std::chrono::steady_clock::time_point MacTestClock()
{
    return macTestNow;
}

// A device whose clock stops: a few hundred milliseconds are a pause (one
// starvation report, the stream plays on), two seconds a lost device.
TEST_F(MacSink, ADeviceWhoseClockStopsIsLostAndResetDoesNotPretendToRecover)
{
    using namespace std::chrono_literals;
    macTestNow = std::chrono::steady_clock::time_point(1h);
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    // Installed before Reset, so that the start of the device is already timed by the test's clock
    // and no real time gets mixed in.
    sink->UseClock(&MacTestClock);
    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 count = 0;
    ASSERT_EQ(sink->IsDataNeeded(count), AK_Success);
    // Fills the ring up to its target, so a starvation report later on comes from the stopped
    // clock and not from a lack of data.
    for (AkUInt32 i = 0; i < count; ++i)
        ConsumeFrames(sink, 2, 512, 512 * i);
    world.Render(512);
    // Lets the engine side notice that the device has moved; the 400 ms pause below is counted
    // from here.
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    macTestNow += 400ms; // no render cycle any more
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_TRUE(sink->IsStarved()) << "the pause is heard";
    // The report is cleared by hand, so the next check shows whether the same pause is reported a
    // second time.
    sink->ResetStarved();
    macTestNow += 100ms;
    world.Render(512); // the device runs again: the stream plays on
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_FALSE(sink->IsStarved()) << "once per pause";
    // The device last moved 500 ms after the start of the timeline. Exactly 2000 ms later it still
    // counts as paused, and one more millisecond makes it lost, so the bound itself is still
    // allowed.
    macTestNow += 2000ms;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success) << "still within the loss bound";
    sink->ResetStarved();
    macTestNow += 1ms;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    // Losing the device is final for this sink: Reset fails too, and the IsDataNeeded after it
    // keeps failing.
    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    sink->Term(&allocator);
    ExpectNothingLeft(world, allocator);
}

// Also at a rate of one hertz, where eight such periods last a thousand years.
TEST_F(MacSink, ADeviceBufferTooLargeForTheRingIsRefused)
{
    AudioObjectID id = 10;
    for (const Float64 rate : {48000.0, 1.0}) {
        // A new identifier for each round, as the device of the first round is still in the world.
        fake_macos::Device device = OutputDevice(id++, "A", "a");
        // This is the largest 32-bit value. Three such buffers are 12884901885 frames, which no
        // longer fit into 32 bits, so sizes calculated in that width would wrap to a small ring
        // that looks valid.
        device.bufferFrames = 0xFFFFFFFF;
        device.nominalRate = rate;
        ProbeSink* sink = InitOn(device, AK_DeviceNotCompatible);
        EXPECT_EQ(sink->Storage(), nullptr);
        sink->Term(&allocator);
        ExpectNothingLeft(world, allocator);
    }
}

TEST_F(MacSink, TermStopsARunningGraphBeforeDisposingOfIt)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    ASSERT_EQ(sink->Reset(), AK_Success);
    sink->Term(&allocator);
    const std::vector<std::string> log = world.CallLog();
    // The render callback reads the ring, so the stop has to come before anything is taken down.
    // The unit is then uninitialised before its graph is closed, and the graph is closed before it
    // is disposed of.
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"AUGraphStop", "AudioUnitUninitialize", "AUGraphClose", "DisposeAUGraph"}));
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, TermFreesThroughTheAllocatorGivenToTerm)
{
    // Two front ends of one accounting allocator: the engine's allocator at
    // Init may not be the one it passes to Term.
    vantrel_test::AllocatorFrontEnd initSide(allocator);
    // Both front ends count their own calls but pass them to the same allocator, so a block taken
    // through one and freed through the other still balances.
    vantrel_test::AllocatorFrontEnd termSide(allocator);
    world.AddDevice(OutputDevice(10, "A", "a"));
    ProbeSink* sink = AK_PLUGIN_NEW(&initSide, ProbeSink());
    ASSERT_EQ(sink->Init(&initSide, &context, nullptr, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);
    EXPECT_EQ(sink->Term(&termSide), AK_Success);
    EXPECT_EQ(initSide.Mallocs(), 2u) << "the sink and its ring";
    // A sink that had kept the allocator from Init for its clean-up would show frees on this side.
    EXPECT_EQ(initSide.Frees(), 0u);
    EXPECT_EQ(termSide.Frees(), 2u);
    EXPECT_EQ(termSide.Mallocs(), 0u);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, TermWithoutResetDisposesOfAGraphThatNeverRan)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a"));
    sink->Term(&allocator);
    EXPECT_EQ(world.Counts().starts, 0);
    // Init already initialises the unit, so Term has to undo that even though the graph was never
    // started.
    EXPECT_EQ(world.Counts().unitsUninitialised, 1);
    ExpectNothingLeft(world, allocator);
}

TEST_F(MacSink, IsDataNeededFailsOnlyWhenAutoDetectChanged)
{
    world.AddDevice(OutputDevice(10, "A", "a"));
    // The sink notices a change made after Init, so it goes on reading this object, which
    // therefore has to outlive the sink's use of it.
    VantrelSinkParams params;
    ProbeSink* sink = NewSink();
    ASSERT_EQ(sink->Init(&allocator, &context, &params, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 count = 0;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    const bool changed = false;
    params.SetParam(VantrelSinkParams::kAutoDetectParamId, &changed, sizeof changed);
    // The failure tells the engine that the sink no longer matches its settings; the layout is
    // chosen in Init and cannot change while playing.
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    EXPECT_EQ(count, 0u);
    sink->Term(&allocator);
}

TEST_F(MacSink, AutoDetectDecidesBetweenTheStandardAndAnAnonymousLayout)
{
    // A standard layout carries a speaker mask, and 0x60F has six bits set, one for each of the
    // six channels. An anonymous layout has just the count and a mask of 0.
    struct Case {
        const char* what;
        bool hasParams;
        bool autoDetect;
        AkUInt32 expectedType;
        AkUInt32 expectedMask;
    } cases[] = {
        {"AutoDetect off", true, false, AK_ChannelConfigType_Anonymous, 0},
        {"AutoDetect on", true, true, AK_ChannelConfigType_Standard, 0x60F},
        {"no parameter object", false, false, AK_ChannelConfigType_Standard, 0x60F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_macos::FakeMacWorld fresh;
        world.AddDevice(OutputDevice(10, "A", "a", {6}));
        VantrelSinkParams params;
        params.SetParam(VantrelSinkParams::kAutoDetectParamId, &c.autoDetect, sizeof c.autoDetect);
        AkAudioFormat announced;
        ProbeSink* sink = NewSink();
        // Without a parameter object the sink behaves as if AutoDetect were on, so the last two
        // rows expect the same result.
        ASSERT_EQ(sink->Init(&allocator, &context, c.hasParams ? &params : nullptr, announced), AK_Success);
        EXPECT_EQ(announced.channelConfig.eConfigType, c.expectedType);
        EXPECT_EQ(announced.channelConfig.uNumChannels, 6u);
        EXPECT_EQ(announced.channelConfig.uChannelMask, c.expectedMask);
        sink->Term(&allocator);
    }
}

} // namespace
