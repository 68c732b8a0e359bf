// Built with the realtime sanitizer: the four ASIO callbacks, and everything
// they run, must allocate nothing, lock nothing and make no system call. The
// fake driver calls them from its own thread over full, short and empty rings,
// in every served sample type (four neighbouring channels of each type and
// one alone, so that every converter runs), skips periods and sends overload
// notices, rate changes and messages.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <thread>

#include "WindowsTestSupport.h"

using fakewin::FakeAsioConfig;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

class AsioCallbacksRealtime : public vantrel_test::WindowsTest {};

constexpr AkUInt32 kChannels = 25;

TEST_F(AsioCallbacksRealtime, CallbacksAreRealtimeSafe)
{
    for (bool timeInfo : {false, true}) {
        world.Reset();
        // Four channels of each type (converted four at a time), then one of
        // each (converted alone), so that every converter runs.
        const ASIOSampleType types[] = {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat32LSB,
                                        ASIOSTFloat64LSB};
        FakeAsioConfig config;
        config.outputs = kChannels;
        for (ASIOSampleType type : types)
            config.types.insert(config.types.end(), 4, type);
        config.types.insert(config.types.end(), std::begin(types), std::end(types));
        config.preferredBufferSize = 64;
        config.recordHalves = 8;
        config.timeInfoWhenSupported = timeInfo;
        // The host seems late every eighth switch: the jump of the driver's
        // clock and its overload notice are dropouts, noted on the driver's
        // thread and told to the engine's monitor from the engine's.
        config.skipEverySwitches = 8;
        config.overloadOnSkip = true;
        // Term stops the driver while it runs: the fade, the silent halves, a
        // switch still running after stop() and one more after it (which finds
        // the stream closed) all run on the driver's thread.
        config.stopReturnsAtOnce = true;
        config.switchesAfterStop = 1;
        auto driverClass = fakewin::RegisterFakeAsioDriver(L"Fake", L"Fake", vantrel_test::TestClsid(1), config);
        TestAllocator allocator;
        TestSinkContext context;
        context.SetMaxBufferLength(128);
        AkAudioFormat format;
        auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
        ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
        auto& driver = *driverClass->Last();
        ASSERT_EQ(sink->Reset(), AK_Success);

        // The engine keeps the ring full for a while, then lets it run dry.
        TestAudioBuffer buffer(kChannels, 128, 128);
        buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c) * 0.3f - float(k) * 0.02f; });
        const auto feedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        while (std::chrono::steady_clock::now() < feedUntil) {
            AkUInt32 count = 0;
            sink->IsDataNeeded(count);
            for (AkUInt32 i = 0; i < count; ++i)
                sink->Consume(&buffer, AkRamp(0.5f, 1.0f));
            sink->OnFrameEnd();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        driver.SendSampleRateDidChange(44100.0);
        for (AsioLong selector = 0; selector <= kAsioNumMessageSelectors; ++selector)
            driver.SendMessage(selector, kAsioSupportsTimeInfo);
        EXPECT_GT(driver.Switches(), 20u);
        EXPECT_TRUE(VantrelSinkProbe::Starved(*sink));
        // The callbacks only leave the notice; the engine side turns it into a lost stream.
        AkUInt32 count = 0;
        EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
        EXPECT_TRUE(VantrelSinkProbe::DeviceLost(*sink));
        EXPECT_GT(context.Messages(), 0u) << "no dropout reached the engine's monitor";
        const size_t switches = driver.Switches();
        sink->Term(&allocator);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_GE(driver.Switches(), switches + 2) << "the fade's silent halves";
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the switch after stop()
    }
}

} // namespace
