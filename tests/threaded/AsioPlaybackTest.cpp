// The Windows sink plays through the fake ASIO driver for real: the driver's
// own thread calls back once per half-buffer at its real period (after a first
// switch inside start(), and with messages from yet another thread), and the
// engine runs a tick whenever it is woken and the ring wants data. Every sample
// carries its frame and channel, and the half-buffers the driver recorded
// prove that the frames arrived in order and that none was lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "AsioSampleOracle.h"
#include "EngineTicks.h"
#include "WindowsTestSupport.h"

using namespace std::chrono;
using fakewin::AsioCall;
using fakewin::FakeAsioConfig;
using fakewin::FakeAsioDriver;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

constexpr AkUInt16 kEngineFrames = 512;
constexpr AsioLong kHalfFrames = 256;
const std::vector<ASIOSampleType> kTypes = {ASIOSTFloat32LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat64LSB};

// Inside [-1, 1] and exact in single precision; channel 0 is never 0.
float Encode(AkUInt64 frame, AkUInt32 channel)
{
    return float((frame % (1u << 17)) * 8 + channel + 1) / float(1u << 20);
}

// True when frame k of a channel in a recorded half holds exactly `x` in its type.
bool Holds(const FakeAsioDriver& driver, size_t half, AkUInt32 channel, AsioLong k, float x)
{
    const size_t width = FakeAsioDriver::SampleWidth(kTypes[channel]);
    unsigned char expected[8];
    vantrel_test::AsioOracleBytes(kTypes[channel], x, expected);
    return std::memcmp(driver.Recorded(half, AsioLong(channel)) + size_t(k) * width, expected, width) == 0;
}

class AsioPlayback : public vantrel_test::WindowsTest {};

// Half-buffer sizes that real drivers use and that do not divide the ring, so
// periods straddle the ring's end at ever different places.
class AsioPlaybackPeriods : public AsioPlayback, public testing::WithParamInterface<AsioLong> {};

TEST_P(AsioPlaybackPeriods, FramesArriveInOrderWithNothingLost)
{
    const AsioLong halfFrames = GetParam();
    FakeAsioConfig config;
    config.outputs = AsioLong(kTypes.size());
    config.types = kTypes;
    config.preferredBufferSize = halfFrames;
    config.recordHalves = 4096;
    config.timeInfoWhenSupported = true;
    config.messagesFromOwnThread = true;
    config.firstSwitchInsideStart = true;
    config.slowInitMs = 50;
    auto driverClass = fakewin::RegisterFakeAsioDriver(L"Fake", L"Fake", vantrel_test::TestClsid(1), config);

    TestAllocator allocator;
    TestSinkContext context;
    context.SetMaxBufferLength(kEngineFrames);
    AkAudioFormat format;
    auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    FakeAsioDriver& driver = *driverClass->Last();
    ASSERT_NE(VantrelSinkProbe::Capacity(*sink) % AkUInt32(halfFrames), 0u);
    ASSERT_EQ(sink->Reset(), AK_Success);

    // The engine plays, stalls long enough for the ring to run dry, then plays on.
    const AkUInt32 channels = AkUInt32(kTypes.size());
    const vantrel_test::EngineRun first =
        vantrel_test::RunEngineTicks(*sink, context, channels, kEngineFrames, milliseconds(700), Encode);
    std::this_thread::sleep_for(milliseconds(120));
    const vantrel_test::EngineRun second = vantrel_test::RunEngineTicks(
        *sink, context, channels, kEngineFrames, milliseconds(700),
        [&](AkUInt64 n, AkUInt32 c) { return Encode(first.produced + n, c); });
    ASSERT_TRUE(IsAsioOk(driver.stop()));
    const AkUInt64 leftInRing = VantrelSinkProbe::WritePos(*sink) - VantrelSinkProbe::ReadPos(*sink);

    // Walk every recorded frame: silence before the first frame of sound and
    // where the ring ran short, otherwise the next frame in every channel.
    const size_t halves = driver.RecordedHalves();
    ASSERT_LT(halves, 4096u) << "the recording is full";
    EXPECT_EQ(halves, driver.Switches());
    AkUInt64 expected = 0;
    bool silenceAfterSound = false;
    std::string firstError;
    for (size_t h = 0; h < halves && firstError.empty(); ++h) {
        if (driver.RecordedIndex(h) != AsioLong(h % 2))
            firstError = "half " + std::to_string(h) + " has the wrong index";
        for (AsioLong k = 0; k < halfFrames && firstError.empty(); ++k) {
            if (Holds(driver, h, 0, k, 0.0f)) {
                for (AkUInt32 c = 1; c < channels; ++c)
                    if (!Holds(driver, h, c, k, 0.0f))
                        firstError = "a silent frame is not silent in channel " + std::to_string(c);
                silenceAfterSound = silenceAfterSound || expected > 0;
                continue;
            }
            for (AkUInt32 c = 0; c < channels; ++c)
                if (!Holds(driver, h, c, k, Encode(expected, c)))
                    firstError = "half " + std::to_string(h) + " frame " + std::to_string(k) + " channel " +
                                 std::to_string(c) + " is not frame " + std::to_string(expected);
            ++expected;
        }
    }
    EXPECT_EQ(firstError, "");
    EXPECT_TRUE(silenceAfterSound) << "the ring never ran dry while the engine stalled";
    EXPECT_EQ(first.failures + second.failures, 0u);
    EXPECT_GT(second.starvation, 0u) << "the stall was not reported as starvation";
    EXPECT_GT(expected, AkUInt64(48000)) << "at least a second of sound got through";
    EXPECT_EQ(expected + leftInRing, first.produced + second.produced) << "frames were lost";
    EXPECT_EQ(context.Signals(), halves);
    EXPECT_GT(driver.Calls(AsioCall::OutputReady), 0);

    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    vantrel_test::ExpectNothingLeft(world);
}

INSTANTIATE_TEST_SUITE_P(DriverPeriods, AsioPlaybackPeriods, testing::Values(AsioLong(192), AsioLong(441), AsioLong(480)),
                         [](const testing::TestParamInfo<AsioLong>& period) {
                             return std::to_string(period.param) + "Frames";
                         });

// A driver that asks for a reset from its own thread (a new buffer size), or
// whose clock stops for good (an interface unplugged, the server under a
// bridge gone), while the engine keeps asking for data. The engine, like the
// real one, also asks when its wait for a wake-up times out. It must be told
// through IsDataNeeded, and only after the event: a reset request at once, a
// still clock only once it has been still past the loss bound (two seconds),
// having first heard the pause as one starvation report.
TEST_F(AsioPlayback, AResetRequestOrAStoppedClockReachesTheEngine)
{
    struct Case {
        const char* name;
        size_t resetRequestAfter;
        size_t clockStopsAfter;
        milliseconds stillAtLeast; // from the last switch to the failing IsDataNeeded
        unsigned starvation;
    };
    // The engine may see the last period complete just before the driver
    // hears of it: a little less than the bound may pass after that.
    const Case cases[] = {{"reset request", 40, 0, milliseconds(0), 0},
                          {"stopped clock", 0, 40, milliseconds(2000 - 50), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.Reset();
        FakeAsioConfig config;
        config.preferredBufferSize = kHalfFrames;
        config.timeInfoWhenSupported = true;
        config.resetRequestAfterSwitches = c.resetRequestAfter;
        config.clockStopsAfterSwitches = c.clockStopsAfter;
        auto driverClass = fakewin::RegisterFakeAsioDriver(L"Fake", L"Fake", vantrel_test::TestClsid(1), config);
        TestAllocator allocator;
        TestSinkContext context;
        context.SetMaxBufferLength(kEngineFrames);
        AkAudioFormat format;
        auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
        ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
        FakeAsioDriver& driver = *driverClass->Last();
        std::atomic<steady_clock::rep> lastSwitch{0};
        driver.onOutputReady = [&] { lastSwitch = steady_clock::now().time_since_epoch().count(); };
        ASSERT_EQ(sink->Reset(), AK_Success);

        TestAudioBuffer buffer(2, kEngineFrames, kEngineFrames);
        AKRESULT result = AK_Success;
        size_t switchesAtReport = 0;
        unsigned starvation = 0;
        AkUInt64 lastSignal = 0;
        const auto giveUp = steady_clock::now() + seconds(10);
        while (result == AK_Success && steady_clock::now() < giveUp) {
            const auto wakeBy = steady_clock::now() + milliseconds(50);
            while (context.Signals() == lastSignal && steady_clock::now() < wakeBy)
                std::this_thread::sleep_for(microseconds(200));
            lastSignal = context.Signals();
            const size_t switches = driver.Switches();
            AkUInt32 count = 0;
            result = sink->IsDataNeeded(count);
            switchesAtReport = switches;
            for (AkUInt32 i = 0; i < count && result == AK_Success; ++i)
                sink->Consume(&buffer, AkRamp());
            sink->OnFrameEnd();
            if (sink->IsStarved()) {
                ++starvation;
                sink->ResetStarved();
            }
        }
        const auto still = steady_clock::now() - steady_clock::time_point(steady_clock::duration(lastSwitch.load()));
        EXPECT_EQ(result, AK_Fail) << "the engine was never told";
        EXPECT_GE(switchesAtReport, c.resetRequestAfter + c.clockStopsAfter) << "told before it happened";
        EXPECT_GE(duration_cast<milliseconds>(still).count(), c.stillAtLeast.count()) << "lost while only paused";
        EXPECT_EQ(starvation, c.starvation);
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        vantrel_test::ExpectNothingLeft(world);
    }
}

// Term while the driver plays: the last half-buffer that sounds fades to 0,
// frame i of n at (n - 1 - i) / n, and only silence follows, so the stop
// cuts no waveform.
TEST_F(AsioPlayback, TermFadesTheLastHalfToSilence)
{
    FakeAsioConfig config;
    config.outputs = 2;
    config.defaultType = ASIOSTFloat32LSB;
    config.preferredBufferSize = kHalfFrames;
    config.recordHalves = 512;
    auto driverClass = fakewin::RegisterFakeAsioDriver(L"Fake", L"Fake", vantrel_test::TestClsid(1), config);
    TestAllocator allocator;
    TestSinkContext context;
    context.SetMaxBufferLength(kEngineFrames);
    AkAudioFormat format;
    auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    FakeAsioDriver& driver = *driverClass->Last();
    ASSERT_EQ(sink->Reset(), AK_Success);
    vantrel_test::RunEngineTicks(*sink, context, 2, kEngineFrames, milliseconds(300),
                                 [](AkUInt64, AkUInt32) { return 0.5f; });
    EXPECT_EQ(sink->Term(&allocator), AK_Success);

    const size_t halves = driver.RecordedHalves();
    ASSERT_LT(halves, 512u);
    auto sample = [&](size_t half, AkUInt32 c, AsioLong k) {
        float x;
        std::memcpy(&x, driver.Recorded(half, AsioLong(c)) + size_t(k) * sizeof(float), sizeof x);
        return x;
    };
    size_t last = halves;
    for (size_t h = 0; h < halves; ++h)
        if (sample(h, 0, 0) != 0.0f)
            last = h;
    ASSERT_LT(last, halves) << "nothing sounded";
    for (AkUInt32 c = 0; c < 2; ++c)
        for (AsioLong k = 0; k < kHalfFrames; ++k)
            ASSERT_EQ(sample(last, c, k), 0.5f * (float(kHalfFrames - 1 - k) / float(kHalfFrames)))
                << "half " << last << " frame " << k;
    for (size_t h = last + 1; h < halves; ++h)
        for (AkUInt32 c = 0; c < 2; ++c)
            for (AsioLong k = 0; k < kHalfFrames; ++k)
                ASSERT_EQ(sample(h, c, k), 0.0f) << "sound after the fade-out";
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    vantrel_test::ExpectNothingLeft(world);
}

} // namespace
