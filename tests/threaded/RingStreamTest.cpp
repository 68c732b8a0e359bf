// An engine thread and a device thread meet in the frame ring for real: the
// device takes a period at its own pace and wakes the engine, the engine runs
// a tick whenever the ring wants data. Every sample carries its frame number
// and channel, so the device side can prove what arrived.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../support/CoreOnlySink.h"
#include "EngineTicks.h"

using namespace std::chrono;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

constexpr AkUInt32 kChannels = 6;
constexpr AkUInt16 kEngineFrames = 512;
constexpr AkUInt32 kPeriodFrames = 192;
constexpr AkUInt32 kSampleRate = 48000;

float Encode(AkUInt64 frame, AkUInt32 channel)
{
    return float(frame * 8 + channel + 1);
}

struct DeviceReport {
    AkUInt64 dataFrames = 0;
    AkUInt64 shortFrames = 0;
    AkUInt64 primingFrames = 0;
    AkUInt64 periods = 0;
    std::string firstError;
};

class RingStream : public testing::TestWithParam<RingLayout> {};

INSTANTIATE_TEST_SUITE_P(BothLayouts, RingStream, testing::Values(RingLayout::Interleaved, RingLayout::Planar),
                         [](const testing::TestParamInfo<RingLayout>& layout) {
                             return layout.param == RingLayout::Interleaved ? "Interleaved" : "Planar";
                         });

TEST_P(RingStream, FramesArriveInOrderWithSilenceOnlyWhereTheRingRanShort)
{
    TestAllocator allocator;
    TestSinkContext context;
    context.SetMaxBufferLength(kEngineFrames);
    AkAudioFormat format;
    CoreOnlySink::Device device;
    device.numChannels = kChannels;
    device.periodFrames = kPeriodFrames;
    device.sampleRate = kSampleRate;
    CoreOnlySink* sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(GetParam(), device));
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);

    std::atomic<bool> stop{false};
    DeviceReport report;
    std::thread deviceThread([&] {
        std::vector<std::vector<float>> out(kChannels, std::vector<float>(kPeriodFrames));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        AkUInt64 expected = 0;
        AkUInt64 ringPosition = 0;
        const auto period = nanoseconds(1000000000LL * kPeriodFrames / kSampleRate);
        auto next = steady_clock::now();
        while (!stop.load()) {
            next += period;
            std::this_thread::sleep_until(next);
            const AkUInt64 before = sink->ReadPos();
            sink->RenderPeriod(pointers.data(), kChannels, kPeriodFrames);
            const AkUInt64 taken = sink->ReadPos() - before;
            ++report.periods;
            for (AkUInt32 k = 0; k < kPeriodFrames && report.firstError.empty(); ++k, ++ringPosition) {
                if (k >= taken) {
                    --ringPosition;
                    ++report.shortFrames;
                    for (AkUInt32 c = 0; c < kChannels; ++c)
                        if (out[c][k] != 0.0f)
                            report.firstError = "a short period was not padded with silence";
                    continue;
                }
                if (ringPosition < kPeriodFrames) {
                    ++report.primingFrames;
                    if (out[0][k] != 0.0f)
                        report.firstError = "the priming period was not silent";
                    continue;
                }
                for (AkUInt32 c = 0; c < kChannels; ++c)
                    if (out[c][k] != Encode(expected, c))
                        report.firstError = "frame " + std::to_string(expected) + " channel " + std::to_string(c) +
                                            " arrived as " + std::to_string(out[c][k]);
                ++expected;
                ++report.dataFrames;
            }
        }
    });

    // The engine: woken by the device's signal, a tick whenever the ring wants data.
    const vantrel_test::EngineRun engine =
        vantrel_test::RunEngineTicks(*sink, context, kChannels, kEngineFrames, seconds(2), Encode);
    stop.store(true);
    deviceThread.join();
    sink->Stop();

    EXPECT_EQ(report.firstError, "");
    EXPECT_EQ(engine.failures, 0u);
    EXPECT_EQ(report.primingFrames, kPeriodFrames);
    EXPECT_GT(report.dataFrames, AkUInt64(kSampleRate)) << "at least a second of sound got through";
    // Nothing was lost: every produced frame was delivered or is still in the ring.
    EXPECT_EQ(report.dataFrames + (sink->WritePos() - sink->ReadPos()), engine.produced);
    EXPECT_EQ(context.Signals(), report.periods);
    sink->Term(&allocator);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

} // namespace
