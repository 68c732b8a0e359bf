// Dropouts: frames the device played that the ring never handed it. The
// device's clock moving on by more than a period, a platform's overload
// notice, or the clock pausing each count once as starvation and reach the
// engine's monitor; a clock still for long is a lost device. The engine
// side's clock is the test's own, so that bounds are checked exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/CoreOnlySink.h"
#include "EngineDoubles.h"

using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;
using std::chrono::milliseconds;

namespace {

// The engine side's clock, moved by the tests.
std::chrono::steady_clock::time_point testNow{};
std::chrono::steady_clock::time_point TestClock()
{
    return testNow;
}

constexpr AkUInt32 kPeriod = 256;
constexpr AkUInt32 kRate = 48000;

class Dropouts : public testing::Test {
protected:
    void SetUp() override
    {
        testNow = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        context.SetMaxBufferLength(512);
        CoreOnlySink::Device device;
        device.periodFrames = kPeriod;
        device.sampleRate = kRate;
        sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(RingLayout::Interleaved, device));
        sink->UseClockForTest(&TestClock);
        AkAudioFormat format;
        ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
        ASSERT_EQ(sink->Reset(), AK_Success);
    }
    void TearDown() override
    {
        sink->Term(&allocator);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
    }

    // The engine fills the ring to its target (four 512-frame buffers).
    void Fill()
    {
        AkUInt32 needed = 0;
        ASSERT_EQ(sink->IsDataNeeded(needed), AK_Success);
        TestAudioBuffer buffer(2, 512, 512);
        for (AkUInt32 i = 0; i < needed; ++i)
            sink->Consume(&buffer, AkRamp());
        sink->OnFrameEnd();
    }
    // One device period whose clock reads `position`.
    void Period(AkUInt64 position)
    {
        sink->NoteClock(position, kPeriod);
        std::vector<float> left(kPeriod), right(kPeriod);
        float* out[] = {left.data(), right.data()};
        sink->RenderPeriod(out, 2, kPeriod);
    }
    // The engine's tick: asks, refills, and reads (and clears) starvation.
    bool Tick(AKRESULT expected = AK_Success)
    {
        AkUInt32 needed = 0;
        EXPECT_EQ(sink->IsDataNeeded(needed), expected);
        TestAudioBuffer buffer(2, 512, 512);
        for (AkUInt32 i = 0; i < needed; ++i)
            sink->Consume(&buffer, AkRamp());
        sink->OnFrameEnd();
        const bool starved = sink->IsStarved();
        sink->ResetStarved();
        return starved;
    }

    TestAllocator allocator;
    TestSinkContext context;
    CoreOnlySink* sink = nullptr;
};

// The device's positions, period by period, and what they must give: the
// starvation reports the engine sees (one per event) and the frames lost.
struct ClockCase {
    const char* name;
    std::vector<AkInt64> positions; // -1: an overload notice instead of a period
    unsigned reports;
    AkUInt64 frames;
};

TEST_F(Dropouts, AClockThatMovesOnPastAPeriodIsOneDropoutPerEvent)
{
    const ClockCase cases[] = {
        {"steady", {1000, 1256, 1512, 1768, 2024}, 0, 0},
        {"one period skipped", {1000, 1256, 1768, 2024}, 1, 256},
        {"a jump of 300 frames", {1000, 1256, 1812, 2068}, 1, 300},
        {"a frame more than a period", {1000, 1257, 1513}, 1, 1},
        {"two skips nine periods apart",
         {0, 256, 768, 1024, 1280, 1536, 1792, 2048, 2304, 2560, 2816, 3584, 3840},
         2,
         256 + 512},
        {"two skips eight periods apart: one event",
         {0, 256, 768, 1024, 1280, 1536, 1792, 2048, 2304, 2560, 3328, 3584},
         1,
         256 + 512},
        {"an overload notice and the jump it caused", {0, 256, -1, 1024, 1280}, 1, 512},
        {"an overload notice alone", {0, 256, -1, 512, 768}, 1, 0},
        {"a clock that went back is set anew", {5000, 5256, 100, 356, 612}, 0, 0},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Fill();
        unsigned reports = 0;
        for (const AkInt64 position : c.positions) {
            if (position < 0)
                sink->NoteOverload();
            else
                Period(AkUInt64(position));
            reports += Tick() ? 1 : 0;
        }
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(sink->Dropouts(), c.reports);
        EXPECT_EQ(sink->DroppedFrames(), c.frames);
    }
}

// Before the ring first reached its target (start-up), while the engine
// asks for the fade at stop, and once the stream has stopped, the device's
// clock says nothing the listener would call a glitch.
TEST_F(Dropouts, NothingCountsBeforeTheRingIsPrimedNorDuringTheFadeNorWhenStopped)
{
    Period(0);
    Period(512); // the engine has not filled the ring yet
    sink->NoteOverload();
    EXPECT_FALSE(sink->IsStarved());
    Fill();
    Period(768);
    sink->AskFadeForTest();
    Period(1280);
    sink->NoteOverload();
    EXPECT_FALSE(sink->IsStarved());
    EXPECT_EQ(sink->Dropouts(), 0u);

    ASSERT_EQ(sink->Reset(), AK_Success);
    Fill();
    Period(0);
    sink->Stop();
    Period(512);
    EXPECT_FALSE(sink->IsStarved());
    EXPECT_EQ(sink->Dropouts(), 0u);
}

// After a restart the clock is set anew: the device's first position after
// Reset is no jump from its last one before.
TEST_F(Dropouts, ARestartSetsTheClockAnew)
{
    Fill();
    Period(0);
    Period(256);
    ASSERT_EQ(sink->Reset(), AK_Success);
    Fill();
    Period(90000);
    Period(90256);
    EXPECT_EQ(sink->Dropouts(), 0u);
}

// Each event reaches the engine's monitor once no later signal can join it:
// after the device has moved eight periods past its last signal. A signal
// within that window joins the event and moves the window on.
TEST_F(Dropouts, EachEventIsPostedToTheMonitorWithItsFrames)
{
    Fill();
    AkUInt64 position = 0;
    Period(position);
    Period(position += 256);
    Period(position += 512); // 256 frames skipped, noted in the third period (2)
    Tick();
    for (int i = 0; i < 7; ++i) {
        Period(position += 256);
        Tick();
    }
    EXPECT_EQ(context.Messages(), 0u) << "an overload notice may still join the event";
    sink->NoteOverload(); // joins it, eight periods after the jump (10)
    for (int i = 0; i < 8; ++i) {
        Period(position += 256);
        Tick();
    }
    EXPECT_EQ(context.Messages(), 0u) << "the notice moved the window on";
    Period(position += 256);
    Tick();
    ASSERT_EQ(context.Messages(), 1u);
    EXPECT_EQ(context.Message(0), "Vantrel: dropout at the device, 256 frames");
    EXPECT_EQ(sink->Dropouts(), 1u);

    sink->NoteOverload(); // a notice alone: no size
    for (int i = 0; i < 9; ++i) {
        Period(position += 256);
        Tick();
    }
    ASSERT_EQ(context.Messages(), 2u);
    EXPECT_EQ(context.Message(1), "Vantrel: dropout at the device");
}

// A clock that stops and resumes is one dropout, and the stream plays on;
// starvation counts again once the ring has been primed anew. Only a clock
// still for the loss bound loses the device.
TEST_F(Dropouts, APauseIsOneDropoutAndOnlyALongStillClockIsALoss)
{
    Fill();
    Period(0);
    EXPECT_FALSE(Tick());
    testNow += milliseconds(300); // the stall bound at 256 frames: 300 ms
    EXPECT_FALSE(Tick()) << "a pause begins after the bound, not at it";
    testNow += milliseconds(1);
    EXPECT_TRUE(Tick()) << "the pause is heard";
    testNow += milliseconds(199);
    EXPECT_FALSE(Tick()) << "once per pause";
    EXPECT_EQ(sink->Dropouts(), 1u);

    Period(256); // resumes 500 ms after its last period
    EXPECT_FALSE(Tick());
    Period(24256); // the hardware's clock ran on meanwhile: the same event
    EXPECT_FALSE(Tick());
    // What the device reports while it settles belongs to the pause too.
    AkUInt64 position = 24256;
    for (AkUInt64 i = 0; i < 30; ++i) {
        Period(position += 256);
        EXPECT_FALSE(Tick()) << i;
    }
    sink->NoteOverload();
    EXPECT_FALSE(Tick());
    EXPECT_EQ(context.Messages(), 0u) << "the event may still grow";
    for (int i = 0; i < 9; ++i) {
        Period(position += 256);
        EXPECT_FALSE(Tick());
    }
    EXPECT_EQ(sink->Dropouts(), 1u);
    ASSERT_EQ(context.Messages(), 1u);
    // The pause's 500 ms (24000 frames) less one period, and the jump's 23744.
    EXPECT_EQ(context.Message(0), "Vantrel: dropout at the device, " + std::to_string(24000 - 256 + 23744) +
                                      " frames");

    // A second pause, then a clock still for the loss bound (2 s at 256 frames).
    testNow += milliseconds(301);
    EXPECT_TRUE(Tick());
    testNow += milliseconds(2000 - 301);
    EXPECT_FALSE(Tick());
    testNow += milliseconds(1);
    Tick(AK_Fail);
    Period(position + 256); // a late period does not bring the stream back
    Tick(AK_Fail);
}

// A pause before the ring was first filled is not a glitch, but the clock
// is still watched for a loss.
TEST_F(Dropouts, APauseAtStartUpIsNoDropoutButMayStillBeALoss)
{
    AkUInt32 needed = 0;
    Period(0);
    ASSERT_EQ(sink->IsDataNeeded(needed), AK_Success); // the engine asks but sends nothing yet
    testNow += milliseconds(400);
    EXPECT_EQ(sink->IsDataNeeded(needed), AK_Success);
    EXPECT_FALSE(sink->IsStarved());
    testNow += milliseconds(1700);
    EXPECT_EQ(sink->IsDataNeeded(needed), AK_Fail);
    EXPECT_EQ(sink->Dropouts(), 0u);
}

// The bounds of every wait on the device, from its period and rate: the
// pause (eight periods, 300 ms to 2 s), the loss (sixteen periods, 2 s to
// 10 s), the fade at stop (the fade, the silent periods after it and two more,
// plus 20 ms, at most 250 ms) and the window in which a device that failed
// to stop must fall silent (four periods and 20 ms, at most 250 ms).
TEST(DeviceWaitBounds, FollowThePeriodWithinTheirLimits)
{
    struct Case {
        AkUInt32 periodFrames;
        AkUInt32 rate;
        long long pauseMs, lossMs, fadeMs, ceaseMs; // fade with two silent periods
    };
    const Case cases[] = {
        {256, 48000, 300, 2000, 42, 42},          // 5.33 ms periods
        {1800, 48000, 300, 2000, 170, 170},       // 37.5 ms: 8 periods exactly 300 ms
        {2000, 44100, 363, 2000, 202, 202},       // 45.35 ms
        {4096, 48000, 683, 2000, 250, 250},       // 85.33 ms
        {6000, 48000, 1000, 2000, 250, 250},      // 16 periods exactly 2 s
        {6003, 48000, 1001, 2001, 250, 250},
        {12000, 48000, 2000, 4000, 250, 250},
        {48000, 48000, 2000, 10000, 250, 250},    // 1 s periods
        {0x20000000, 1, 2000, 10000, 250, 250},   // periods of 17 years
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.periodFrames) + " frames at " + std::to_string(c.rate) + " Hz");
        CoreOnlySink sink;
        ASSERT_EQ(sink.SetSizesForTest(2, 512, c.periodFrames, 4), AK_Success);
        sink.SetRateForTest(c.rate);
        EXPECT_EQ(sink.StallBound(), milliseconds(c.pauseMs));
        EXPECT_EQ(sink.StopWaitBound(), milliseconds(c.pauseMs));
        EXPECT_EQ(sink.LossBound(), milliseconds(c.lossMs));
        EXPECT_EQ(sink.FadeBound(2), milliseconds(c.fadeMs));
        EXPECT_EQ(sink.CeaseWindow(), milliseconds(c.ceaseMs));
    }
}

} // namespace
