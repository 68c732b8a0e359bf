#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../SoundEnginePlugin/VantrelSinkParams.h"
#include "../support/CoreOnlySink.h"
#include "EngineDoubles.h"

using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

std::string LayoutName(const testing::TestParamInfo<RingLayout>& info)
{
    return info.param == RingLayout::Interleaved ? "Interleaved" : "Planar";
}

// A core-only sink created through the engine allocator; every test ends with
// Term and checks that the allocator got everything back.
class FrameRing : public testing::TestWithParam<RingLayout> {
protected:
    void TearDown() override
    {
        if (sink)
            sink->Term(&allocator);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
    }

    CoreOnlySink& Create(CoreOnlySink::Device device = CoreOnlySink::Device(), AkUInt16 maxBufferLength = 512,
                         AK::IAkPluginParam* params = nullptr)
    {
        context.SetMaxBufferLength(maxBufferLength);
        sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(GetParam(), device));
        EXPECT_EQ(sink->Init(&allocator, &context, params, format), AK_Success);
        return *sink;
    }

    static CoreOnlySink::Device Channels(AkUInt32 n)
    {
        CoreOnlySink::Device device;
        device.numChannels = n;
        return device;
    }

    AkUInt32 BuffersNeeded()
    {
        AkUInt32 count = 12345;
        EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
        return count;
    }

    // Takes one period from the device side into `out` (channel after channel).
    std::vector<std::vector<float>> Read(AkUInt32 channels, AkUInt32 frames)
    {
        std::vector<std::vector<float>> out(channels, std::vector<float>(frames, -99.0f));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        sink->RenderPeriod(pointers.data(), channels, frames);
        return out;
    }

    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
    CoreOnlySink* sink = nullptr;
};

INSTANTIATE_TEST_SUITE_P(BothLayouts, FrameRing, testing::Values(RingLayout::Interleaved, RingLayout::Planar),
                         LayoutName);

struct SizingCase {
    AkUInt16 maxBufferLength;
    AkUInt32 periodFrames;
    AkUInt16 refills;
    bool refillsFromContext;
    AkUInt32 targetFill;
    AkUInt32 capacity;
};

TEST_P(FrameRing, SizingHoldsFourEngineBuffersAndThreeDevicePeriods)
{
    const std::vector<SizingCase> cases = {
        {512, 256, 4, true, 2048, 2560},  {512, 1024, 4, true, 3072, 3584}, {512, 256, 8, true, 4096, 4608},
        {512, 256, 2, true, 2048, 2560},  {512, 256, 8, false, 2048, 2560}, {256, 4096, 4, true, 12288, 12544},
        {1024, 64, 0, true, 4096, 5120},
    };
    for (const SizingCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxBufferLength) + " x " + std::to_string(c.refills) + " vs period " +
                     std::to_string(c.periodFrames));
        CoreOnlySink::Device device = Channels(3);
        device.periodFrames = c.periodFrames;
        device.refillsFromContext = c.refillsFromContext;
        context.numRefillsInVoice = c.refills;
        const size_t before = allocator.Allocations().size();
        Create(device, c.maxBufferLength);
        EXPECT_EQ(sink->TargetFill(), c.targetFill);
        EXPECT_EQ(sink->Capacity(), c.capacity);
        const auto allocations = allocator.Allocations();
        ASSERT_EQ(allocations.size(), before + 2);
        EXPECT_EQ(allocations.back().size, size_t(c.capacity) * 4 * 3);
        EXPECT_EQ(allocations.back().file, "SoundEnginePlugin/Shell/VantrelSinkCore.cpp");
        sink->Term(&allocator);
        sink = nullptr;
    }
}

TEST_P(FrameRing, SizesThatDoNotFitTheRingAreRefusedNotWrapped)
{
    // Three periods of 0xFFFFFFFF frames wrap to 4,294,967,293 in 32 bits,
    // and the capacity to a few hundred frames.
    for (AkUInt32 period : {0xFFFFFFFFu, 0x80000000u, 0x2AAAAAABu}) {
        SCOPED_TRACE(period);
        CoreOnlySink::Device device = Channels(2);
        device.periodFrames = period;
        context.SetMaxBufferLength(512);
        sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(GetParam(), device));
        const size_t before = allocator.Allocations().size();
        EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_DeviceNotCompatible);
        EXPECT_EQ(sink->Storage(), nullptr);
        EXPECT_EQ(allocator.Allocations().size(), before) << "no storage asked for";
        sink->Term(&allocator);
        sink = nullptr;
    }
}

// The ring's sizes at the edges of 32 bits: the target is the larger of
// `refills` engine buffers and three periods (of the largest period the device
// may switch to, for the capacity), the capacity one engine buffer more, and
// a capacity beyond 2^31 - 1 frames is refused before anything is stored.
// Each refused case's products wrap, in 32 bits, to a small ring or none.
TEST(RingSizing, ProductsPast32BitsAreRefusedNeverWrapped)
{
    struct Case {
        AkUInt32 maxBufferLength;
        AkUInt32 periodFrames;
        AkUInt32 refills;
        AkUInt32 largestPeriod;
        bool fits;
        AkUInt32 targetFill;
        AkUInt32 capacity;
    };
    const Case cases[] = {
        // 4 x 2^29 + 1: buffers alone just over 2^31.
        {0x20000001u, 256, 4, 0, false, 0, 0},
        // Five buffers of 2^29 - 1 frames: 2^31 + 2^29 - 5.
        {0x1FFFFFFFu, 256, 4, 0, false, 0, 0},
        // 8 x (2^29 + 1) = 2^32 + 8.
        {0x20000001u, 256, 8, 0, false, 0, 0},
        // 4 x (2^30 + 1) = 2^32 + 4.
        {0x40000001u, 256, 4, 0, false, 0, 0},
        // 2^16 x 2^16 = 2^32 exactly.
        {0x10000u, 256, 0x10000u, 0, false, 0, 0},
        // (2^32 - 1) refills of one frame, and one more: 2^32.
        {1, 1, 0xFFFFFFFFu, 0, false, 0, 0},
        // Three periods of 0x55555556 frames: 2^32 + 2.
        {512, 0x55555556u, 4, 0, false, 0, 0},
        // Three periods of 2^31 frames: 2^32 + 2^31.
        {512, 0x80000000u, 4, 0, false, 0, 0},
        // A 256-frame period that may grow to 0x55555556 frames.
        {512, 256, 4, 0x55555556u, false, 0, 0},
        // Three periods of 0x2AAAAAAA plus a buffer of two: 2^31.
        {2, 0x2AAAAAAAu, 4, 0, false, 0, 0},
        // ... and of one: 2^31 - 1, the largest ring there is.
        {1, 0x2AAAAAAAu, 4, 0, true, 0x7FFFFFFEu, 0x7FFFFFFFu},
        // 2^15 + 1 buffers of 2^16 - 1 frames: 2^31 + 2^15 - 1.
        {0xFFFFu, 256, 0x8000u, 0, false, 0, 0},
        // 2^15 buffers of 2^16 - 1 frames: 2^31 - 2^15.
        {0xFFFFu, 256, 0x7FFFu, 0, true, 0x7FFE8001u, 0x7FFF8000u},
        // A period that may grow to 0x2AAAAA00 frames: 2^31 with the buffer.
        {512, 256, 4, 0x2AAAAA00u, false, 0, 0},
        // ... to 0x2AAAA9FF frames: 2^31 - 3, while the current period's
        // target stays four buffers.
        {512, 256, 4, 0x2AAAA9FFu, true, 2048, 0x7FFFFFFDu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxBufferLength) + " x " + std::to_string(c.refills) + ", period " +
                     std::to_string(c.periodFrames) + " (largest " + std::to_string(c.largestPeriod) + ")");
        CoreOnlySink sink;
        const AKRESULT sized = sink.SetSizesForTest(2, c.maxBufferLength, c.periodFrames, c.refills, c.largestPeriod);
        EXPECT_EQ(sized, c.fits ? AK_Success : AK_DeviceNotCompatible);
        EXPECT_EQ(sink.TargetFill(), c.targetFill);
        EXPECT_EQ(sink.Capacity(), c.capacity);
        EXPECT_EQ(sink.Storage(), nullptr);
    }
}

TEST_P(FrameRing, InitReportsOutOfMemoryForTheStorage)
{
    context.SetMaxBufferLength(512);
    sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(GetParam()));
    allocator.FailAllMallocs(true);
    EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_InsufficientMemory);
    EXPECT_EQ(sink->Storage(), nullptr);
    // Without storage the engine side stores nothing.
    TestAudioBuffer buffer(2, 512, 512);
    sink->Consume(&buffer, AkRamp());
    sink->OnFrameEnd();
    EXPECT_EQ(sink->WritePos(), 0u);
    allocator.FailAllMallocs(false);
}

TEST_P(FrameRing, BuffersNeededCountsTheShortfallRoundedUp)
{
    const std::vector<std::pair<AkUInt32, AkUInt32>> fillToCount = {
        {0, 4}, {1, 4}, {1536, 1}, {1537, 1}, {2047, 1}, {2048, 0}, {2560, 0},
    };
    for (const auto& [fill, expected] : fillToCount) {
        SCOPED_TRACE("fill " + std::to_string(fill));
        Create();
        sink->PushSilence(fill);
        ASSERT_EQ(sink->WritePos(), fill);
        EXPECT_EQ(BuffersNeeded(), expected);
        sink->Term(&allocator);
        sink = nullptr;
    }
}

TEST_P(FrameRing, ResetPrimesOneDevicePeriodAndStartsAgainFromZero)
{
    Create();
    EXPECT_EQ(sink->Reset(), AK_Success);
    EXPECT_TRUE(sink->Running());
    EXPECT_EQ(sink->WritePos(), 256u);
    EXPECT_EQ(BuffersNeeded(), 4u);

    TestAudioBuffer buffer(2, 512, 512);
    sink->Consume(&buffer, AkRamp());
    Read(2, 100);
    EXPECT_EQ(sink->Reset(), AK_Success);
    EXPECT_EQ(sink->ReadPos(), 0u);
    EXPECT_EQ(sink->WritePos(), 256u);
    EXPECT_FALSE(sink->IsStarved());
    EXPECT_EQ(sink->FramesThisTick(), 512u) << "Reset leaves the tick count alone";
}

TEST_P(FrameRing, ResetReportsAStreamThatWouldNotStart)
{
    CoreOnlySink::Device device;
    device.startFails = true;
    Create(device);
    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_FALSE(sink->Running());
}

TEST_P(FrameRing, BeforeInitNothingIsStoredOrAsked)
{
    sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(GetParam()));
    EXPECT_EQ(BuffersNeeded(), 0u);
    TestAudioBuffer buffer(2, 512, 512);
    sink->Consume(&buffer, AkRamp());
    sink->PushSilence(100);
    sink->OnFrameEnd();
    EXPECT_EQ(sink->WritePos(), 0u);
    EXPECT_FALSE(sink->IsStarved());
}

TEST_P(FrameRing, ConsumeAppliesTheRampFromPrevTowardsNext)
{
    Create(Channels(1));
    TestAudioBuffer buffer(1, 512, 4);
    buffer.Fill([](AkUInt32, AkUInt32) { return 1.0f; });
    sink->Consume(&buffer, AkRamp(0.0f, 1.0f));
    ASSERT_EQ(sink->WritePos(), 4u);
    EXPECT_EQ(sink->SampleAt(0, 0), 0.0f);
    EXPECT_EQ(sink->SampleAt(0, 1), 0.25f);
    EXPECT_EQ(sink->SampleAt(0, 2), 0.5f);
    EXPECT_EQ(sink->SampleAt(0, 3), 0.75f);

    TestAudioBuffer single(1, 512, 1);
    single.Fill([](AkUInt32, AkUInt32) { return 0.5f; });
    sink->Consume(&single, AkRamp(0.2f, 0.9f));
    EXPECT_EQ(sink->SampleAt(0, 4), 0.5f * 0.2f) << "one valid frame takes fPrev";
}

TEST_P(FrameRing, ConsumeStoresEverySampleTimesItsGain)
{
    // 300 frames stored across the end of the storage (capacity 2560).
    Create(Channels(3));
    sink->PushSilence(2400);
    Read(3, 2400);
    TestAudioBuffer buffer(3, 512, 300);
    buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c + 1) * 0.001f * float(k); });
    const AkRamp ramp(0.3f, 0.9f);
    sink->Consume(&buffer, ramp);
    ASSERT_EQ(sink->WritePos(), 2700u);
    for (AkUInt32 c = 0; c < 3; ++c) {
        for (AkUInt32 k = 0; k < 300; ++k) {
            const float gain = ramp.fPrev + (ramp.fNext - ramp.fPrev) * (float(k) / 300.0f);
            ASSERT_EQ(sink->SampleAt(c, 2400 + k), buffer.GetChannel(c)[k] * gain) << "channel " << c << " frame " << k;
        }
    }
}

TEST_P(FrameRing, ChannelsTheBufferLacksAreSilentAndExtraOnesIgnored)
{
    Create(Channels(6));
    // Fill the whole ring with ones and drain it, so the slots hold stale data.
    TestAudioBuffer ones(6, 512, 512);
    ones.Fill([](AkUInt32, AkUInt32) { return 1.0f; });
    for (int i = 0; i < 5; ++i)
        sink->Consume(&ones, AkRamp());
    ASSERT_EQ(sink->WritePos(), 2560u);
    for (int i = 0; i < 5; ++i)
        Read(6, 512);

    TestAudioBuffer stereo(2, 512, 512);
    stereo.Fill([](AkUInt32, AkUInt32) { return 0.5f; });
    sink->Consume(&stereo, AkRamp());
    for (AkUInt32 k = 2560; k < 3072; ++k) {
        ASSERT_EQ(sink->SampleAt(0, k), 0.5f);
        ASSERT_EQ(sink->SampleAt(1, k), 0.5f);
        for (AkUInt32 c = 2; c < 6; ++c)
            ASSERT_EQ(sink->SampleAt(c, k), 0.0f) << "channel " << c;
    }

    TestAudioBuffer wide(8, 512, 512);
    wide.Fill([](AkUInt32 c, AkUInt32) { return float(c); });
    sink->Consume(&wide, AkRamp());
    for (AkUInt32 c = 0; c < 6; ++c)
        EXPECT_EQ(sink->SampleAt(c, 3072), float(c));
}

TEST_P(FrameRing, EmptyOrNullBuffersChangeNothingAndTheTickIsPadded)
{
    Create();
    TestAudioBuffer empty(2, 512, 0);
    sink->Consume(&empty, AkRamp());
    sink->Consume(nullptr, AkRamp());
    EXPECT_EQ(sink->WritePos(), 0u);
    EXPECT_EQ(sink->FramesThisTick(), 0u);
    sink->OnFrameEnd();
    EXPECT_EQ(sink->WritePos(), 512u);
    EXPECT_EQ(sink->SampleAt(1, 511), 0.0f);
}

TEST_P(FrameRing, OnFrameEndPadsAShortTickToOneEngineBuffer)
{
    Create();
    TestAudioBuffer buffer(2, 512, 100);
    sink->Consume(&buffer, AkRamp());
    EXPECT_EQ(sink->FramesThisTick(), 100u);
    sink->OnFrameEnd();
    EXPECT_EQ(sink->WritePos(), 512u);
    EXPECT_EQ(sink->FramesThisTick(), 0u);

    // A tick that delivered two buffers keeps both and gets no padding.
    TestAudioBuffer full(2, 512, 512);
    sink->Consume(&full, AkRamp());
    sink->Consume(&full, AkRamp());
    sink->OnFrameEnd();
    EXPECT_EQ(sink->WritePos(), 512u + 1024u);
    EXPECT_EQ(sink->FramesThisTick(), 0u);
}

TEST_P(FrameRing, AFullRingStoresWhatFitsAndDropsTheRest)
{
    Create();
    sink->PushSilence(2530);
    TestAudioBuffer buffer(2, 512, 512);
    buffer.Fill([](AkUInt32, AkUInt32 k) { return float(k); });
    sink->Consume(&buffer, AkRamp());
    EXPECT_EQ(sink->WritePos(), 2560u);
    EXPECT_EQ(sink->FramesThisTick(), 30u);
    EXPECT_EQ(sink->SampleAt(0, 2559), 29.0f);
    sink->OnFrameEnd();
    EXPECT_EQ(sink->WritePos(), 2560u) << "no room left for the padding";
    EXPECT_EQ(BuffersNeeded(), 0u);
    sink->PushSilence(10);
    EXPECT_EQ(sink->WritePos(), 2560u);
}

TEST_P(FrameRing, AChangedAutoDetectFailsEveryRequestUntilItIsBack)
{
    VantrelSinkParams params;
    Create(CoreOnlySink::Device(), 512, &params);
    const unsigned char off = 0;
    const unsigned char on = 1;
    params.SetParam(0, &off, 1);
    AkUInt32 count = 99;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    EXPECT_EQ(count, 0u) << "even with an empty ring";
    params.SetParam(0, &on, 1);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(count, 4u);
}

TEST_P(FrameRing, NoParameterObjectMeansAutoDetect)
{
    Create(Channels(6));
    EXPECT_EQ(format.channelConfig.uChannelMask, 0x60Fu);
    EXPECT_EQ(format.uSampleRate, 48000u);
}

TEST_P(FrameRing, AShortPeriodIsPaddedAndStarvesOnlyWhileRunning)
{
    Create();
    sink->PushSilence(200);
    auto out = Read(2, 512);
    EXPECT_EQ(sink->ReadPos(), 200u);
    EXPECT_EQ(out[1][199], 0.0f);
    EXPECT_EQ(out[1][511], 0.0f);
    EXPECT_FALSE(sink->IsStarved()) << "not running yet: start-up is not starvation";
    EXPECT_EQ(context.Signals(), 1u);

    ASSERT_EQ(sink->Reset(), AK_Success);
    TestAudioBuffer buffer(2, 512, 200);
    buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c * 1000 + k + 1); });
    Read(2, 256); // the priming silence
    sink->Consume(&buffer, AkRamp());
    out = Read(2, 512);
    EXPECT_EQ(out[0][0], 1.0f);
    EXPECT_EQ(out[1][199], 1200.0f);
    for (AkUInt32 k = 200; k < 512; ++k)
        ASSERT_EQ(out[0][k], 0.0f);
    EXPECT_EQ(sink->ReadPos(), 456u);
    EXPECT_FALSE(sink->IsStarved()) << "the ring has not reached its target since Reset: still start-up";
    EXPECT_EQ(context.Signals(), 3u) << "every period wakes the engine";

    // Once the engine has filled the ring to its target, a short period is starvation.
    sink->PushSilence(sink->TargetFill());
    Read(2, sink->TargetFill() + 1);
    EXPECT_TRUE(sink->IsStarved());
    sink->ResetStarved();
    EXPECT_FALSE(sink->IsStarved());
}

TEST_P(FrameRing, ReaderGivesSilenceForChannelsTheRingLacks)
{
    Create(Channels(2));
    TestAudioBuffer buffer(2, 512, 64);
    buffer.Fill([](AkUInt32, AkUInt32) { return 1.0f; });
    sink->Consume(&buffer, AkRamp());
    auto out = Read(4, 64);
    EXPECT_EQ(out[1][63], 1.0f);
    EXPECT_EQ(out[2][0], 0.0f);
    EXPECT_EQ(out[3][63], 0.0f);
}

// A device whose clock stops (unplugged, its server gone) calls back no more:
// a clock still for a few hundred milliseconds is a pause the stream plays
// through; once it has completed no period for two seconds while running,
// IsDataNeeded fails, and stays failed. The engine side's clock is the test's.
std::chrono::steady_clock::time_point ringTestNow{};
std::chrono::steady_clock::time_point RingTestClock()
{
    return ringTestNow;
}

TEST_P(FrameRing, ARunningDeviceWhoseClockStopsIsLost)
{
    using namespace std::chrono_literals;
    ringTestNow = std::chrono::steady_clock::time_point(1h);
    Create();
    sink->UseClockForTest(&RingTestClock);
    AkUInt32 count = 0;
    ringTestNow += 5s;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success) << "a stream not started yet has no clock to watch";

    ASSERT_EQ(sink->Reset(), AK_Success);
    for (int i = 0; i < 6; ++i) { // periods keep coming, however slowly the engine asks
        Read(2, 256);
        ringTestNow += 1900ms;
        ASSERT_EQ(sink->IsDataNeeded(count), AK_Success) << i;
    }
    Read(2, 256);
    ASSERT_EQ(sink->IsDataNeeded(count), AK_Success);
    ringTestNow += 2000ms;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success) << "still a pause at the bound itself";
    ringTestNow += 1ms;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    Read(2, 256); // a late period does not bring the stream back
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);

    // A stopped stream is not watched.
    sink->Term(&allocator);
    Create();
    sink->UseClockForTest(&RingTestClock);
    ASSERT_EQ(sink->Reset(), AK_Success);
    sink->Stop();
    ringTestNow += 5s;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
}

// A running device is lost once it has completed no period for 300 ms, or
// for eight of its periods when they take longer, but never more than two
// seconds: a stop waits as long for a callback to leave, and a device whose
// figures make its periods last years must not hold it for that long.
TEST(ClockStallBound, EightPeriodsNeverUnder300MsNorOverTwoSeconds)
{
    struct Case {
        AkUInt32 periodFrames;
        AkUInt32 rate;
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {
        {256, 48000, std::chrono::milliseconds(300)},        // 43 ms of periods
        {1800, 48000, std::chrono::milliseconds(300)},       // exactly 300 ms
        {4096, 48000, std::chrono::milliseconds(683)},       // 682.67 ms, rounded up
        {12000, 48000, std::chrono::milliseconds(2000)},     // exactly two seconds
        {12006, 48000, std::chrono::milliseconds(2000)},     // 2001 ms
        {0x20000000, 1, std::chrono::milliseconds(2000)},    // 136 years
        {0x20000000, 44100, std::chrono::milliseconds(2000)}, // 27 hours
    };
    for (const Case& c : cases) {
        CoreOnlySink sink;
        ASSERT_EQ(sink.SetSizesForTest(2, 512, c.periodFrames, 4), AK_Success);
        sink.SetRateForTest(c.rate);
        EXPECT_EQ(sink.StallBound(), c.expected) << c.periodFrames << " frames at " << c.rate << " Hz";
        EXPECT_EQ(sink.StopWaitBound(), c.expected) << c.periodFrames << " frames at " << c.rate << " Hz";
    }
}

// A device whose period changes (a JACK server's new buffer size): the ring
// was sized at Init for the largest period it may switch to, and aims at the
// current one; the engine side takes a reported period at its next
// IsDataNeeded, or at a restart, and the target (four engine buffers or
// three periods) and the stall bound (eight periods, 300 ms to 2 s) follow.
TEST_P(FrameRing, AReportedPeriodMovesTheTargetAndStallBoundWithinTheSizedCapacity)
{
    using std::chrono::milliseconds;
    CoreOnlySink::Device device;
    device.largestPeriod = 8192;
    Create(device, 500);
    EXPECT_EQ(sink->Capacity(), 3u * 8192 + 500);
    EXPECT_EQ(sink->TargetFill(), 4u * 500);
    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 count = 0;

    const AkUInt64 signals = context.Signals();
    sink->ReportPeriod(1000);
    EXPECT_GT(context.Signals(), signals) << "the engine is woken to take it";
    EXPECT_EQ(sink->TargetFill(), 2000u) << "the device side changes nothing of the engine's";
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(sink->PeriodFrames(), 1000u);
    EXPECT_EQ(sink->TargetFill(), 3000u);
    EXPECT_EQ(sink->StallBound(), milliseconds(300));

    sink->ReportPeriod(4096);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(sink->TargetFill(), 3u * 4096);
    EXPECT_EQ(sink->StallBound(), milliseconds(683)); // 682.67 ms, rounded up

    sink->ReportPeriod(0); // no period: nothing changes
    sink->ReportPeriod(100);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(sink->PeriodFrames(), 100u);
    EXPECT_EQ(sink->TargetFill(), 2000u) << "back to four engine buffers";
    EXPECT_EQ(sink->StallBound(), milliseconds(300));
    EXPECT_EQ(sink->Capacity(), 3u * 8192 + 500) << "the storage stays as it was sized";

    // A restart takes a reported period too: it primes one of the new periods.
    sink->ReportPeriod(700);
    ASSERT_EQ(sink->Reset(), AK_Success);
    EXPECT_EQ(sink->WritePos(), 700u);
    EXPECT_EQ(sink->TargetFill(), 3u * 700);

    sink->ReportPeriod(8192);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success) << "the largest period still fits";
    sink->ReportPeriod(8193);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail) << "a period beyond it loses the device";
    sink->ReportPeriod(256);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail) << "and it stays lost";
}

// A device that pauses while it changes its period (PipeWire between its
// last long cycle and its first short one) is not measured against the
// shorter period's bounds: taking the new period restarts the watch.
TEST_P(FrameRing, TakingANewPeriodRestartsTheStallWatch)
{
    using namespace std::chrono_literals;
    ringTestNow = std::chrono::steady_clock::time_point(1h);
    Create();
    sink->UseClockForTest(&RingTestClock);
    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 count = 0;
    Read(2, 256);
    ASSERT_EQ(sink->IsDataNeeded(count), AK_Success);
    ringTestNow += 1500ms;
    sink->ReportPeriod(128);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success) << "the report counts as the device's progress";
    ringTestNow += 1900ms; // 3.4 s since the last period, 1.9 s since the report
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    ringTestNow += 101ms;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail) << "but the watch goes on from it";
}

// Sized without a larger period (the ASIO and Core Audio sinks), a ring
// follows any period whose target it holds (with one engine buffer more) and
// loses the device on a longer one.
TEST_P(FrameRing, WithoutRoomForALargerPeriodOnlyShorterOnesAreFollowed)
{
    Create(CoreOnlySink::Device(), 500);
    EXPECT_EQ(sink->Capacity(), 4u * 500 + 500);
    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 count = 0;
    sink->ReportPeriod(256);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    sink->ReportPeriod(128);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(sink->PeriodFrames(), 128u);
    EXPECT_EQ(sink->TargetFill(), 2000u);
    sink->ReportPeriod(666);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success) << "three periods of 666 frames are within the target";
    EXPECT_EQ(sink->TargetFill(), 2000u);
    sink->ReportPeriod(667);
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail) << "a target of 2001 frames and a buffer do not fit 2500";
}

TEST_P(FrameRing, StreamOfOddSizesArrivesInOrderAcrossManyWraps)
{
    // Every stored frame carries its sequence number (non-zero), silence is 0.
    CoreOnlySink::Device device = Channels(3);
    device.periodFrames = 77;
    Create(device, 100);
    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 produced = 0;
    AkUInt32 expected = 0;
    for (AkUInt32 tick = 0; tick < 3000; ++tick) {
        AkUInt32 count = 0;
        ASSERT_EQ(sink->IsDataNeeded(count), AK_Success);
        for (AkUInt32 i = 0; i < count; ++i) {
            TestAudioBuffer buffer(3, 100, AkUInt16(37 + (tick + i) % 64));
            buffer.Fill([&](AkUInt32 c, AkUInt32 k) { return float((produced + k) * 4 + c + 1); });
            sink->Consume(&buffer, AkRamp());
            produced += buffer.uValidFrames;
        }
        sink->OnFrameEnd();
        const auto out = Read(3, 77);
        for (AkUInt32 k = 0; k < 77; ++k) {
            if (out[0][k] == 0.0f) {
                ASSERT_EQ(out[1][k] + out[2][k], 0.0f) << "a silent frame is silent on every channel";
                continue;
            }
            for (AkUInt32 c = 0; c < 3; ++c)
                ASSERT_EQ(out[c][k], float(expected * 4 + c + 1)) << "tick " << tick << " frame " << k;
            ++expected;
        }
    }
    EXPECT_GT(sink->ReadPos(), 2u * sink->Capacity()) << "the positions wrapped the storage many times";
    EXPECT_GE(expected + sink->Capacity(), produced) << "nothing was lost beyond what is still in the ring";
    EXPECT_FALSE(sink->IsStarved()) << "the engine kept up";
}

TEST_P(FrameRing, SampleAddressFollowsTheLayout)
{
    sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(GetParam()));
    sink->SetSizesForTest(2, 1, 1, 3);
    ASSERT_EQ(sink->Capacity(), 4u);
    ASSERT_EQ(sink->AllocateForTest(&allocator), AK_Success);
    EXPECT_EQ(sink->ElementOf(1, 6), GetParam() == RingLayout::Interleaved ? 5u : 6u);
    EXPECT_EQ(sink->ElementOf(0, 3), GetParam() == RingLayout::Interleaved ? 6u : 3u);
}

TEST_P(FrameRing, ZeroSizesNeverDivideOrReachOutsideTheRing)
{
    sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(GetParam()));
    sink->SetSizesForTest(2, 0, 0, 4);
    ASSERT_EQ(sink->Capacity(), 0u);
    ASSERT_EQ(sink->AllocateForTest(&allocator), AK_Success);
    EXPECT_EQ(BuffersNeeded(), 0u);
    TestAudioBuffer buffer(2, 512, 512);
    sink->Consume(&buffer, AkRamp());
    sink->PushSilence(100);
    sink->OnFrameEnd();
    EXPECT_EQ(sink->WritePos(), 0u);
    auto out = Read(2, 16);
    EXPECT_EQ(out[0][15], 0.0f);
    EXPECT_EQ(sink->ReadPos(), 0u);
}

TEST_P(FrameRing, InitRefusesAZeroEngineBufferLength)
{
    context.SetMaxBufferLength(0);
    sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(GetParam()));
    EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_InvalidParameter);
    EXPECT_EQ(sink->Storage(), nullptr);
}

} // namespace
